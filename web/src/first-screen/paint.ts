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

// How long the first screen waits for its faces at most: past it, it shows
// in the fallback faces and takes the bundled ones when they come, as the
// page's style sheet has any text do.
const FACES_WAIT_MS = 250;

const unquoted = (family: string) => family.trim().replace(/^"(.*)"$/, "$1");

// The bundled faces of the text's font, loaded: the first screen is laid out
// once, in them, instead of first in the fallback faces (each of which costs
// WebKit a font lookup for every size and weight on the screen) and again
// when they come.
function facesLoaded(): Promise<unknown> {
  const primary = unquoted(getComputedStyle(document.documentElement).getPropertyValue("--font-sans").split(",")[0]);
  const faces = document.fonts ? [...document.fonts].filter((f) => unquoted(f.family) === primary) : [];
  if (faces.length === 0) return Promise.resolve();
  return Promise.race([Promise.all(faces.map((f) => f.load().catch(() => null))), new Promise((resolve) => setTimeout(resolve, FACES_WAIT_MS))]);
}

// The first screen for the state, or null where the page's script paints it.
function prepare(s: DeepFreezeState): (() => void) | null {
  const id = templateFor(s);
  const template = id ? document.getElementById(id) : null;
  const app = document.getElementById("app");
  if (!(template instanceof HTMLTemplateElement) || !app) return null;
  applyAppearance(s.preferences);
  document.documentElement.lang = localeOf(s.preferences.locale);
  const screen = template.content.cloneNode(true);
  fillName(screen, s.profile.displayName);
  return () => {
    app.replaceChildren(screen);
    app.querySelector<HTMLElement>("[autofocus]")?.focus();
    // The start-up figures' stage: the first screen is in the document.
    performance.mark("ormalux:first-screen");
  };
}

let show: (() => void) | null = null;
const written = document.getElementById(STATE_ID)?.textContent;
// A state the page cannot read leaves the first screen to the page's script.
try {
  show = written ? prepare(JSON.parse(written) as DeepFreezeState) : null;
} catch {
  document.getElementById("app")?.replaceChildren();
}
// The page's script after the frame that shows the first screen (a hidden
// window draws no frame: then at once).
if (show && document.visibilityState === "visible")
  void facesLoaded().then(() => {
    show?.();
    requestAnimationFrame(() => setTimeout(loadPage));
  });
else {
  show?.();
  loadPage();
}
