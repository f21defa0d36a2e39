// Privacy: the scrubber model and its layers, the injection guard, the
// bypass switches with their countdown, and the sidecar's model cache.
import { type Signal, useSignal } from "@preact/signals";
import { useEffect, useMemo } from "preact/hooks";
import type { PrivacyFilterPreferences } from "../../bridge/types";
import { prefs } from "../../state/store";
import { guardIn } from "../chat/pipeline";
import { formatRemaining, t } from "../../i18n/i18n";
import { Badge, Button, Card, Confirm, ErrorLine, PageHeader, Select, Switch } from "../../ui/controls";
import { ConfirmDelete, DeleteButton } from "../../ui/delete";
import { CACHE_TARGETS, DURATIONS, GUARDS, LAYERS, SCRUBBERS, changeFilter, privacyPage, setBypass } from "./model";

type Page = ReturnType<typeof privacyPage>;

function daysText(n: number): string {
  return n === 1 ? t("privacy.day") : t("privacy.days", { n });
}

function BypassRow({ which, pf, now }: { which: "pii" | "confirm"; pf: PrivacyFilterPreferences; now: number }) {
  const days = useSignal(DURATIONS[0]);
  const asking = useSignal(false);
  const on = which === "pii" ? pf.piiBypassEnabled : pf.confirmBypassEnabled;
  const expires = which === "pii" ? pf.piiBypassExpiresAt : pf.confirmBypassExpiresAt;
  const live = on && (expires === null || expires > now);
  const set = (v: boolean) => void setBypass(pf, which, v, days.value);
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

function FilterCard({ pf, page }: { pf: PrivacyFilterPreferences; page: Page }) {
  const { layers, toggleLayer } = page;
  const change = (c: Partial<PrivacyFilterPreferences>) => changeFilter(pf, c);
  return (
    <Card title={t("privacy.filter")}>
      <label class="field">
        <span class="field-label">{t("privacy.scrubber")}</span>
        <Select
          label={t("privacy.scrubber")}
          value={pf.scrubberModel}
          options={SCRUBBERS.map((s) => ({ value: s, label: t(`privacy.scrubber.${s}` as never) || s }))}
          onChange={(v) => change({ scrubberModel: v })}
        />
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
        <Select
          label={t("privacy.guard")}
          value={guardIn(pf)}
          options={GUARDS.map((g) => ({ value: g, label: t(`privacy.guard.${g}` as never) || g }))}
          onChange={(v) => change({ injectionGuardModel: v })}
        />
      </label>
    </Card>
  );
}

function CacheCard({ page, deleting }: { page: Page; deleting: Signal<string | null> }) {
  const { cache, note, loadCache, warm } = page;
  return (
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
              <td class="row-actions">{c !== "presidio" && cache.value?.[c] && <DeleteButton onClick={() => (deleting.value = c)} />}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <div class="row gap">
        <Button small icon="refresh" onClick={() => void warm()}>
          {t("privacy.warmup")}
        </Button>
        {note.value &&
          (note.value.code ? <ErrorLine message={note.value.message} code={note.value.code} /> : <span class="muted small">{note.value.message}</span>)}
      </div>
    </Card>
  );
}

export function PrivacyView() {
  const page = useMemo(privacyPage, []);
  const now = useSignal(Date.now());
  const deleting = useSignal<string | null>(null);
  useEffect(() => {
    void page.loadCache();
    const id = setInterval(() => (now.value = Date.now()), 1000);
    return () => clearInterval(id);
  }, []);
  const pf = prefs.value?.privacyFilter;
  if (!pf) return null;
  return (
    <div class="page">
      <PageHeader title={t("module.privacy")} subtitle={t("privacy.lead")} />
      <div class="grid-2">
        <FilterCard pf={pf} page={page} />
        <Card title={t("privacy.bypass")}>
          <BypassRow which="pii" pf={pf} now={now.value} />
          <BypassRow which="confirm" pf={pf} now={now.value} />
        </Card>
      </div>
      <CacheCard page={page} deleting={deleting} />
      <ConfirmDelete
        pending={deleting}
        title={() => t("privacy.deleteCacheTitle")}
        body={t("privacy.deleteCacheBody")}
        onDelete={(target) => void page.deleteCache(target)}
      />
    </div>
  );
}
