// Applies the appearance preferences to the document: theme, font, text
// size, reduced motion and the dyslexia assist, as the page reads them.
import type { ShellPreferences } from "../bridge/types";
import { type Theme, readPreferences } from "./preferences";

// The base size of the page's text in pixels, before the two scales.
const BASE_PX = 14;

// The palette a theme shows: "system" follows the desktop's light or dark.
export function palette(theme: Theme): "dark" | "obsidian" | "high_contrast" | "light" {
  switch (theme) {
    case "obsidian":
    case "high_contrast":
      return theme;
    case "system":
      return window.matchMedia?.("(prefers-color-scheme: light)").matches ? "light" : "dark";
    default:
      return "dark";
  }
}

export function applyAppearance(p: ShellPreferences, root: HTMLElement = document.documentElement): void {
  const r = readPreferences(p);
  root.dataset.theme = palette(r.theme);
  root.dataset.font = r.font;
  root.dataset.motion = p.reducedMotion ? "reduced" : "full";
  root.dataset.dyslexia = p.dyslexiaAssist ? "on" : "off";
  root.style.fontSize = `${(BASE_PX * r.fontScale * r.textScale) / 100}px`;
}
