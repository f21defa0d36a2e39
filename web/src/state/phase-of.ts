// The phase a state document leads to, on its own: the first screen painted
// before the page's script runs reads it too, so it imports nothing of the
// page's state or bridge.
import type { DeepFreezeState } from "../bridge/types";

export type Phase = "booting" | "language" | "consent" | "profile" | "locked" | "workbench";

export const CONSENT_VERSION = "1.0";

export function phaseFor(s: DeepFreezeState, signedIn: boolean): Phase {
  if (!s.preferences.firstRunLanguageChosen) return "language";
  if (!s.consent || s.consent.version !== CONSENT_VERSION) return "consent";
  if (!s.profile.hasLocalCredential) return "profile";
  if (!signedIn) return "locked";
  return "workbench";
}
