// A plain script in the page's HTML, run as the parser reaches it, before the
// page's own script is even read: the first screen for the state the shell
// wrote into the page, in the user's theme, font and language, on the first
// frame. The page's script, which it loads once that frame is drawn, takes
// its place once it has read the state.
import type { DeepFreezeState } from "../bridge/types";
import { localeOf } from "../i18n/locale";
import { applyAppearance } from "../state/appearance";
import { STATE_ID, fillName, templateFor } from "./first-screen";

const self = document.currentScript as HTMLScriptElement | null;

// The page's own script, as the build wrote it into the document: a module,
// loaded once.
function loadPage(): void {
  const src = self?.dataset.pageScript;
  if (!src || document.querySelector(`script[type="module"][src="${src}"]`)) return;
  const page = document.createElement("script");
  page.type = "module";
  page.crossOrigin = "";
  page.src = src;
  document.head.append(page);
}

// Whether a first screen was painted.
function paint(s: DeepFreezeState): boolean {
  const id = templateFor(s);
  const template = id ? document.getElementById(id) : null;
  const app = document.getElementById("app");
  if (!(template instanceof HTMLTemplateElement) || !app) return false;
  applyAppearance(s.preferences);
  document.documentElement.lang = localeOf(s.preferences.locale);
  const screen = template.content.cloneNode(true);
  fillName(screen, s.profile.displayName);
  app.replaceChildren(screen);
  app.querySelector<HTMLElement>("[autofocus]")?.focus();
  // The start-up figures' stage: the first screen is in the document.
  performance.mark("ormalux:first-screen");
  return true;
}

let painted = false;
const written = document.getElementById(STATE_ID)?.textContent;
// A state the page cannot read leaves the first screen to the page's script.
try {
  painted = !!written && paint(JSON.parse(written) as DeepFreezeState);
} catch {
  document.getElementById("app")?.replaceChildren();
}
// The page's script after the frame that shows the first screen (a hidden
// window draws no frame: then at once).
if (painted && document.visibilityState === "visible") requestAnimationFrame(() => setTimeout(loadPage));
else loadPage();
