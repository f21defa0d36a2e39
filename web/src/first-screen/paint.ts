// A plain script in the page's HTML, run as the parser reaches it, before the
// page's own script is even read: the first screen for the state the shell
// wrote into the page, in the user's theme, font and language, on the first
// frame. The page's script takes its place once it has read the state.
import type { DeepFreezeState } from "../bridge/types";
import { localeOf } from "../i18n/locale";
import { applyAppearance } from "../state/appearance";
import { STATE_ID, fillName, templateFor } from "./first-screen";

function paint(s: DeepFreezeState): void {
  const id = templateFor(s);
  const template = id ? document.getElementById(id) : null;
  const app = document.getElementById("app");
  if (!(template instanceof HTMLTemplateElement) || !app) return;
  applyAppearance(s.preferences);
  document.documentElement.lang = localeOf(s.preferences.locale);
  const screen = template.content.cloneNode(true);
  fillName(screen, s.profile.displayName);
  app.replaceChildren(screen);
  app.querySelector<HTMLElement>("[autofocus]")?.focus();
  // The start-up figures' stage: the first screen is in the document.
  performance.mark("ormalux:first-screen");
}

const written = document.getElementById(STATE_ID)?.textContent;
// A state the page cannot read leaves the first screen to the page's script.
try {
  if (written) paint(JSON.parse(written) as DeepFreezeState);
} catch {
  document.getElementById("app")?.replaceChildren();
}
