// Privacy: the scrubber model and its layers, the injection guard, the
// bypass switches with their countdown, and the sidecar's model cache.
import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { privacy } from "../../bridge/commands";
import type { PrivacyFilterPreferences, SidecarCacheStatus } from "../../bridge/types";
import { seal } from "../../state/seal";
import { prefs, updatePrefs } from "../../state/store";
import { formatRemaining, t } from "../../i18n/i18n";
import { Badge, Button, Card, Confirm, ErrorLine, PageHeader, Select, Switch } from "../../ui/controls";
import { activeLayers } from "../chat/pipeline";
import { newId } from "../sessions/model";

export const SCRUBBERS = ["ORMA_PII_BUILTIN_v1", "GLINER_PII_v1", "PRESIDIO_v1"];
export const GUARDS = ["INJECTION_GUARD_OFF", "DEBERTA_INJECTION_v2"];
export const LAYERS = ["global", "country:AE", "country:SG", "country:TH", "country:NO"];
export const DURATIONS = [1, 7, 30];


function daysText(n: number): string {
  return n === 1 ? t("privacy.day") : t("privacy.days", { n });
}

const CACHE_TARGETS: Array<keyof SidecarCacheStatus> = ["gliner", "presidio", "deberta"];

export function setLayers(layers: string[]): void {
  const kept = layers.includes("global") ? layers : ["global", ...layers];
  localStorage.setItem("ormalux.privacy.layers", JSON.stringify(kept));
}

// The preferences after turning a bypass on (for `days`) or off.
export function withBypass(pf: PrivacyFilterPreferences, which: "pii" | "confirm", on: boolean, days: number, now = Date.now()): PrivacyFilterPreferences {
  const expires = on ? now + days * 86400000 : null;
  return which === "pii"
    ? { ...pf, piiBypassEnabled: on, piiBypassExpiresAt: expires, piiBypassDurationDays: on ? days : null }
    : { ...pf, confirmBypassEnabled: on, confirmBypassExpiresAt: expires, confirmBypassDurationDays: on ? days : null };
}

function BypassRow({ which, pf, now }: { which: "pii" | "confirm"; pf: PrivacyFilterPreferences; now: number }) {
  const days = useSignal(DURATIONS[0]);
  const asking = useSignal(false);
  const on = which === "pii" ? pf.piiBypassEnabled : pf.confirmBypassEnabled;
  const expires = which === "pii" ? pf.piiBypassExpiresAt : pf.confirmBypassExpiresAt;
  const live = on && (expires === null || expires > now);
  const set = (v: boolean) => {
    updatePrefs({ privacyFilter: withBypass(pf, which, v, days.value) });
    void seal(`audit.privacy_filter.${which}_bypass_${v ? "on" : "off"}`, { days: v ? days.value : 0 }, v ? "high" : "low");
  };
  return (
    <div class="bypass">
      <Switch
        checked={live}
        onChange={(v) => (v ? (asking.value = true) : set(false))}
        label={t(which === "pii" ? "privacy.piiBypass" : "privacy.confirmBypass")}
        description={t(which === "pii" ? "privacy.piiBypassDesc" : "privacy.confirmBypassDesc")}
      />
      <div class="row gap">
        {live ? (
          <Badge tone="warn">{expires === null ? t("privacy.bypassOn") : t("privacy.bypassUntil", { left: formatRemaining(expires - now) })}</Badge>
        ) : (
          <Select
            label={t("privacy.duration")}
            value={String(days.value)}
            options={DURATIONS.map((d) => ({ value: String(d), label: daysText(d) }))}
            onChange={(v) => (days.value = Number(v))}
          />
        )}
      </div>
      {asking.value && (
        <Confirm
          title={t("privacy.bypassConfirmTitle")}
          body={t("privacy.bypassConfirmBody", { duration: daysText(days.value) })}
          confirmLabel={t("privacy.bypassConfirm")}
          cancelLabel={t("common.cancel")}
          danger
          onCancel={() => (asking.value = false)}
          onConfirm={() => ((asking.value = false), set(true))}
        />
      )}
    </div>
  );
}

export function PrivacyView() {
  const now = useSignal(Date.now());
  const cache = useSignal<SidecarCacheStatus | null>(null);
  const layers = useSignal(activeLayers());
  const note = useSignal<{ message: string; code?: string } | null>(null);
  const deleting = useSignal<string | null>(null);
  const loadCache = () =>
    privacy
      .cacheStatus()
      .then((c) => (cache.value = c))
      .catch(() => (cache.value = { gliner: false, presidio: false, deberta: false }));
  useEffect(() => {
    void loadCache();
    const id = setInterval(() => (now.value = Date.now()), 1000);
    return () => clearInterval(id);
  }, []);
  const pf = prefs.value?.privacyFilter;
  if (!pf) return null;
  const change = (c: Partial<PrivacyFilterPreferences>) => updatePrefs({ privacyFilter: { ...pf, ...c } });
  const toggleLayer = (l: string, on: boolean) => {
    const next = on ? [...layers.value, l] : layers.value.filter((x) => x !== l);
    setLayers(next);
    layers.value = activeLayers();
  };
  const warm = async () => {
    note.value = { message: t("privacy.warming") };
    try {
      const r = await privacy.warmup({ target: "deberta", requestId: newId("w") });
      note.value = { message: t("privacy.warmed", { status: r.status }) };
    } catch (e) {
      note.value = { message: t("privacy.warmFailed"), code: e instanceof Error ? e.message : String(e) };
    }
  };
  return (
    <div class="page">
      <PageHeader title={t("module.privacy")} subtitle={t("privacy.lead")} />
      <div class="grid-2">
        <Card title={t("privacy.filter")}>
          <label class="field">
            <span class="field-label">{t("privacy.scrubber")}</span>
            <Select label={t("privacy.scrubber")} value={pf.scrubberModel} options={SCRUBBERS.map((s) => ({ value: s, label: t(`privacy.scrubber.${s}` as never) || s }))} onChange={(v) => change({ scrubberModel: v })} />
          </label>
          <span class="field-label">{t("privacy.layers")}</span>
          <div class="chips">
            {LAYERS.map((l) => (
              <label key={l} class={`chip-check ${layers.value.includes(l) ? "is-on" : ""}`}>
                <input type="checkbox" checked={layers.value.includes(l)} disabled={l === "global"} onChange={(e) => toggleLayer(l, e.currentTarget.checked)} />
                {t(`privacy.layer.${l.replace("country:", "")}` as never)}
              </label>
            ))}
          </div>
          <label class="field">
            <span class="field-label">{t("privacy.guard")}</span>
            <Select label={t("privacy.guard")} value={pf.injectionGuardModel} options={GUARDS.map((g) => ({ value: g, label: t(`privacy.guard.${g}` as never) || g }))} onChange={(v) => change({ injectionGuardModel: v })} />
          </label>
        </Card>
        <Card title={t("privacy.bypass")}>
          <BypassRow which="pii" pf={pf} now={now.value} />
          <BypassRow which="confirm" pf={pf} now={now.value} />
        </Card>
      </div>
      <Card
        title={t("privacy.cache")}
        actions={
          <Button small variant="ghost" icon="refresh" onClick={() => void loadCache()}>
            {t("common.refresh")}
          </Button>
        }
      >
        <table class="table">
          <tbody>
            {CACHE_TARGETS.map((c) => (
              <tr key={c}>
                <td class="strong">{t(`privacy.cache.${c}`)}</td>
                <td>{cache.value?.[c] ? <Badge tone="good">{t("privacy.present")}</Badge> : <Badge>{t("privacy.absent")}</Badge>}</td>
                <td class="row-actions">
                  {c !== "presidio" && cache.value?.[c] && (
                    <Button small variant="ghost" icon="trash" onClick={() => (deleting.value = c)}>
                      {t("common.delete")}
                    </Button>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
        <div class="row gap">
          <Button small icon="refresh" onClick={() => void warm()}>
            {t("privacy.warmup")}
          </Button>
          {note.value && (note.value.code ? <ErrorLine message={note.value.message} code={note.value.code} /> : <span class="muted small">{note.value.message}</span>)}
        </div>
      </Card>
      {deleting.value && (
        <Confirm
          title={t("privacy.deleteCacheTitle")}
          body={t("privacy.deleteCacheBody")}
          confirmLabel={t("common.delete")}
          cancelLabel={t("common.cancel")}
          danger
          onCancel={() => (deleting.value = null)}
          onConfirm={() => {
            const target = deleting.value!;
            deleting.value = null;
            void privacy
              .deleteCache(target)
              .then(loadCache)
              .catch((e) => (note.value = { message: t("privacy.deleteFailed"), code: e instanceof Error ? e.message : String(e) }));
          }}
        />
      )}
    </div>
  );
}
