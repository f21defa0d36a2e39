// The first screen the page's HTML paints before the page's script runs: the
// welcome or the sign-in, rendered by the page itself when it is built, one
// template per language (and, for the sign-in, per stored status), filled in
// from the state the shell writes into the page.
import type { AuthStatus, DeepFreezeState } from "../bridge/types";
import { type Locale, localeOf } from "../i18n/locale";
import { avatarLetter } from "../ui/avatar";
import { phaseFor } from "../state/phase-of";

// The element the shell writes the state into, as JSON.
export const STATE_ID = "first-state";

// The profile's name as the templates hold it, and its letter: characters of
// the private-use area, which no message holds.
export const NAME_MARK = "\uE000\uE001";
const LETTER_MARK = avatarLetter(NAME_MARK);

// Every status a stored profile can have: the sign-in card's words depend on it.
export const STATUSES: Record<AuthStatus, null> = {
  signed_out: null,
  signed_in_placeholder: null,
  offline: null,
  session_expired: null,
  consent_required: null,
};

export const languageTemplate = (l: Locale) => `first-language-${l}`;
export const lockedTemplate = (l: Locale, status: AuthStatus) => `first-locked-${l}-${status}`;

// The template a state's first screen is painted from; none for the steps in
// between (consent, a new profile), which the page's script paints.
export function templateFor(s: DeepFreezeState): string | null {
  const l = localeOf(s.preferences.locale);
  switch (phaseFor(s, false)) {
    case "language":
      return languageTemplate(l);
    case "locked":
      return lockedTemplate(l, s.profile.authStatus);
    default:
      return null;
  }
}

// Puts the profile's name and its letter where the template holds the marks,
// as text.
export function fillName(root: Node, name: string): void {
  const marks = new RegExp(`${NAME_MARK}|${LETTER_MARK}`, "g");
  const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    const text = n.nodeValue ?? "";
    if (text.includes(LETTER_MARK)) n.nodeValue = text.replace(marks, (m) => (m === NAME_MARK ? name : avatarLetter(name)));
  }
}
