// Run when the page is built, in a document of happy-dom: each first screen
// as the page itself renders it at a new start, with the profile's name as
// its mark and the element the page gives the focus marked to take it.
import { render } from "preact";
import { act } from "preact/test-utils";
import { App } from "./App";
import type { AuthStatus, DeepFreezeState } from "../bridge/types";
import { LOCALES, type Locale, setLocale } from "../i18n/i18n";
import { phaseFor } from "../state/phase-of";
import { APP_VERSION, CONSENT_VERSION, defaultState, lockReason, phase, state } from "../state/store";
import { NAME_MARK, STATUSES, languageTemplate, lockedTemplate } from "../first-screen/first-screen";

function firstRun(l: Locale): DeepFreezeState {
  const s = defaultState();
  return { ...s, preferences: { ...s.preferences, locale: l, firstRunLanguageChosen: false } };
}

function locked(l: Locale, status: AuthStatus): DeepFreezeState {
  const s = defaultState();
  const checkboxes = { aiDisclosure: true, localProcessing: true, externalApiRedaction: true, executionRisks: true, rightsAcknowledged: true };
  return {
    ...s,
    preferences: { ...s.preferences, locale: l, firstRunLanguageChosen: true },
    consent: { version: CONSENT_VERSION, userId: "local", acceptedAt: "", locale: l, appVersion: APP_VERSION, checkboxes },
    profile: { ...s.profile, displayName: NAME_MARK, authStatus: status, hasLocalCredential: true },
  };
}

function screen(s: DeepFreezeState): string {
  state.value = s;
  setLocale(s.preferences.locale);
  lockReason.value = "start";
  phase.value = phaseFor(s, false);
  const root = document.createElement("div");
  document.body.append(root);
  act(() => render(<App />, root));
  const focused = document.activeElement;
  if (focused && focused !== root && root.contains(focused)) focused.setAttribute("autofocus", "");
  const markup = root.innerHTML;
  act(() => render(null, root));
  root.remove();
  // The name is filled in as text: a mark anywhere else would show as it is.
  const outsideText = markup.replace(/>[^<]*</g, "><");
  if (outsideText.includes(NAME_MARK.slice(0, 1))) throw new Error("the profile's name is in an attribute of a first screen");
  return markup;
}

export function firstScreens(): Record<string, string> {
  const screens: Record<string, string> = {};
  for (const { id: l } of LOCALES) {
    screens[languageTemplate(l)] = screen(firstRun(l));
    for (const status of Object.keys(STATUSES) as AuthStatus[]) screens[lockedTemplate(l, status)] = screen(locked(l, status));
  }
  return screens;
}
