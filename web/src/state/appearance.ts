// Applies the appearance preferences to the document: theme, accent, font,
// text scale, reduced motion and the dyslexia assist.
import type { ShellPreferences } from "../bridge/types";

export const THEMES = ["cold_chrome_blood", "porcelain", "system"] as const;
export const ACCENTS = ["blood_red", "cobalt", "jade", "amber", "violet"] as const;
export const FONTS = ["atkinson", "system", "serif", "mono"] as const;
export const FONT_SIZES = ["sm", "md", "lg"] as const;

const sizePx: Record<string, number> = { sm: 13, md: 14, lg: 16 };

export function resolvedTheme(themeMode: string): "dark" | "light" {
  if (themeMode === "porcelain") return "light";
  if (themeMode === "system") {
    return window.matchMedia?.("(prefers-color-scheme: light)").matches ? "light" : "dark";
  }
  return "dark";
}

export function applyAppearance(p: ShellPreferences, root: HTMLElement = document.documentElement): void {
  root.dataset.theme = resolvedTheme(p.themeMode);
  root.dataset.accent = (ACCENTS as readonly string[]).includes(p.accent) ? p.accent : "blood_red";
  root.dataset.font = (FONTS as readonly string[]).includes(p.fontFamily) ? p.fontFamily : "atkinson";
  root.dataset.motion = p.reducedMotion ? "reduced" : "full";
  root.dataset.dyslexia = p.dyslexiaAssist ? "on" : "off";
  const scale = Math.min(200, Math.max(80, p.textScale || 100)) / 100;
  root.style.fontSize = `${(sizePx[p.fontSize] ?? 14) * scale}px`;
}
