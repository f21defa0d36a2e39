// How the page reads each stored preference: what it offers, and what it
// makes of a stored value it does not offer. The stored value itself is
// never rewritten by reading it: a save writes back what was loaded unless
// the user changed that very key.
import type { ShellPreferences } from "../bridge/types";

export const THEMES = ["cold_chrome_blood", "obsidian", "high_contrast", "system"] as const;
export const FONTS = ["atkinson", "ibm_plex", "inter", "system"] as const;
export const FONT_SIZES = ["sm", "md", "lg", "xl"] as const;
export const ACCENT = "blood_red";
export const TEXT_SCALE_MIN = 80;
export const TEXT_SCALE_MAX = 150;
// The lock time-outs offered as choices (0 is never); any whole number of
// minutes from 1 to LOCK_MAX is offered as a custom value.
export const LOCK_CHOICES = [1, 5, 10, 30, 0] as const;
export const LOCK_MAX = 1440;
// The lock time-out of the page's own fallback document.
export const LOCK_FALLBACK = 5;

export type Theme = (typeof THEMES)[number];
export type Font = (typeof FONTS)[number];
export type FontSize = (typeof FONT_SIZES)[number];

const FONT_SCALE: Record<FontSize, number> = { sm: 0.92, md: 1, lg: 1.08, xl: 1.16 };

export interface PageReading {
  theme: Theme;
  accent: typeof ACCENT;
  font: Font;
  fontSize: FontSize;
  fontScale: number;
  textScale: number;
  lockMinutes: number;
  chatMode: "local" | "web";
  routeDestination: string;
  inferenceMode: "lens" | "second_pass";
  windowSize: { width: number; height: number } | null;
  windowPosition: { x: number; y: number } | null;
  keepAlive: "-1" | "10m";
}

function oneOf<T extends string>(list: readonly T[], v: unknown, fallback: T): T {
  return (list as readonly unknown[]).includes(v) ? (v as T) : fallback;
}

const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const positive = (v: unknown): number | null => (isNumber(v) && v > 0 ? v : null);
const coordinate = (v: unknown): number | null => (isNumber(v) ? v : null);

export function textScaleOf(v: unknown): number {
  return isNumber(v) && v !== 0 ? clamp(v, TEXT_SCALE_MIN, TEXT_SCALE_MAX) : 100;
}

export function lockMinutesOf(v: unknown): number {
  return isNumber(v) ? clamp(Math.round(v), 0, LOCK_MAX) : LOCK_FALLBACK;
}

export function readPreferences(p: ShellPreferences): PageReading {
  const fontSize = oneOf(FONT_SIZES, p.fontSize, "md");
  const width = positive(p.windowWidth);
  const height = positive(p.windowHeight);
  const x = coordinate(p.windowX);
  const y = coordinate(p.windowY);
  return {
    theme: oneOf(THEMES, p.themeMode, "cold_chrome_blood"),
    accent: ACCENT,
    font: oneOf(FONTS, p.fontFamily, "atkinson"),
    fontSize,
    fontScale: FONT_SCALE[fontSize],
    textScale: textScaleOf(p.textScale),
    lockMinutes: lockMinutesOf(p.lockoutTimeout),
    chatMode: p.chatMode === "web" ? "web" : "local",
    routeDestination: p.defaultRouteDestination || "local",
    inferenceMode: p.defaultInferenceMode === "second_pass" ? "second_pass" : "lens",
    windowSize: width !== null && height !== null ? { width, height } : null,
    windowPosition: x !== null && y !== null ? { x, y } : null,
    keepAlive: p.localModelSyncKeepAlive === "session" ? "-1" : "10m",
  };
}
