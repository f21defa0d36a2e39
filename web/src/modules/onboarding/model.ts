// The first run's steps as the core keeps them: the chosen language, the
// accepted consent (saved, then sealed), and where a legal document lies.
import { shell } from "../../bridge/commands";
import type { ConsentCheckboxes } from "../../bridge/types";
import { phaseFor } from "../../state/phase-of";
import { seal } from "../../state/seal";
import { APP_VERSION, CONSENT_VERSION, phase, saveNow, state } from "../../state/store";
import { locale, setLocale } from "../../i18n/i18n";

export function assetUrl(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`;
}

export const legalDocUrl = (key: string) => shell.legalAssetUrl(key).then(assetUrl);

export async function chooseLanguage(id: string): Promise<void> {
  setLocale(id);
  const s = state.value;
  if (!s) return;
  state.value = { ...s, preferences: { ...s.preferences, locale: id, firstRunLanguageChosen: true } };
  await saveNow();
  phase.value = phaseFor(state.value!, false);
}

export async function acceptConsent(checkboxes: ConsentCheckboxes): Promise<void> {
  const s = state.value;
  if (!s) return;
  const consent = {
    version: CONSENT_VERSION,
    userId: s.profile.profileId || "local",
    acceptedAt: new Date().toISOString(),
    locale: locale.value,
    appVersion: APP_VERSION,
    checkboxes,
  };
  // Consent stands only once it is sealed; a refused seal is shown and the
  // consent screen stays.
  if (!(await seal("audit.consent.accepted", { ...consent }))) return;
  state.value = { ...s, consent };
  await saveNow();
  phase.value = phaseFor(state.value!, false);
}
