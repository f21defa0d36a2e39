// The Privacy page's state and its calls to the core: the active layers, the
// bypass switches (each sealed), the sidecar's model cache and the warm-up of
// the injection guard.
import { signal } from "@preact/signals";
import { privacy } from "../../bridge/commands";
import type { PrivacyFilterPreferences, SidecarCacheStatus } from "../../bridge/types";
import { seal } from "../../state/seal";
import { updatePrefs } from "../../state/store";
import { t } from "../../i18n/i18n";
import { DEBERTA_GUARD, GUARD_OFF, activeLayers } from "../chat/pipeline";
import { newId } from "../sessions/records";

export const SCRUBBERS = ["ORMA_PII_BUILTIN_v1", "GLINER_PII_v1", "PRESIDIO_v1"];
export const GUARDS = [GUARD_OFF, DEBERTA_GUARD];
export const LAYERS = ["global", "country:AE", "country:SG", "country:TH", "country:NO"];
export const DURATIONS = [1, 7, 30];
export const CACHE_TARGETS: Array<keyof SidecarCacheStatus> = ["gliner", "presidio", "deberta"];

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

// Turns a bypass on or off and seals the change, an opening as high risk.
// A bypass opens only once its seal is written: a refused seal leaves it
// shut (and is shown). Closing one always takes effect, sealed or not.
export async function setBypass(pf: PrivacyFilterPreferences, which: "pii" | "confirm", on: boolean, days: number): Promise<boolean> {
  const sealing = seal(`audit.privacy_filter.${which}_bypass_${on ? "on" : "off"}`, { days: on ? days : 0 }, on ? "high" : "low");
  if (on && !(await sealing)) return false;
  updatePrefs({ privacyFilter: withBypass(pf, which, on, days) });
  await sealing;
  return true;
}

export function changeFilter(pf: PrivacyFilterPreferences, change: Partial<PrivacyFilterPreferences>): void {
  updatePrefs({ privacyFilter: { ...pf, ...change } });
}

export interface PrivacyNote {
  message: string;
  code?: string;
}

const failure = (message: string, e: unknown): PrivacyNote => ({ message, code: e instanceof Error ? e.message : String(e) });

// One mounted page's state, made afresh each time the page opens so that the
// cache shows what the sidecar holds now.
export function privacyPage() {
  const cache = signal<SidecarCacheStatus | null>(null);
  const layers = signal(activeLayers());
  const note = signal<PrivacyNote | null>(null);
  const loadCache = () =>
    privacy
      .cacheStatus()
      .then((c) => (cache.value = c))
      .catch((e) => (note.value = failure(t("privacy.cacheFailed"), e)));
  const toggleLayer = (l: string, on: boolean) => {
    setLayers(on ? [...layers.value, l] : layers.value.filter((x) => x !== l));
    layers.value = activeLayers();
  };
  const warm = async () => {
    note.value = { message: t("privacy.warming") };
    try {
      const r = await privacy.warmup({ target: "deberta", requestId: newId("w") });
      note.value = { message: t("privacy.warmed", { status: r.status }) };
    } catch (e) {
      note.value = failure(t("privacy.warmFailed"), e);
    }
  };
  const deleteCache = (target: string) =>
    privacy
      .deleteCache(target)
      .then(loadCache)
      .catch((e) => (note.value = failure(t("privacy.deleteFailed"), e)));
  return { cache, layers, note, loadCache, toggleLayer, warm, deleteCache };
}
