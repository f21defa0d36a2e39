import { afterEach, describe, expect, it, vi } from "vitest";
import { baseShell, signedInState } from "../test-support";
import type { ShellPreferences } from "../bridge/types";
import { locale, setLocale } from "../i18n/i18n";
import { applyAppearance } from "./appearance";
import { type PageReading, readPreferences } from "./preferences";
import { defaultState, saveNow, state, updatePrefs } from "./store";

const base = defaultState().preferences;
const read = (change: Partial<ShellPreferences>) => readPreferences({ ...base, ...change });
const odd = <T>(v: unknown) => v as T;

// Every stored key the page reads, what it is given and what the page makes
// of it: the offered values as they are, anything else as the page's own
// fallback.
const readings: Array<[string, Partial<ShellPreferences>, keyof PageReading, unknown]> = [
  ["theme cold_chrome_blood", { themeMode: "cold_chrome_blood" }, "theme", "cold_chrome_blood"],
  ["theme obsidian", { themeMode: "obsidian" }, "theme", "obsidian"],
  ["theme high_contrast", { themeMode: "high_contrast" }, "theme", "high_contrast"],
  ["theme system", { themeMode: "system" }, "theme", "system"],
  ["theme not offered", { themeMode: "porcelain" }, "theme", "cold_chrome_blood"],
  ["accent blood_red", { accent: "blood_red" }, "accent", "blood_red"],
  ["accent not offered", { accent: "cobalt" }, "accent", "blood_red"],
  ["font atkinson", { fontFamily: "atkinson" }, "font", "atkinson"],
  ["font ibm_plex", { fontFamily: "ibm_plex" }, "font", "ibm_plex"],
  ["font inter", { fontFamily: "inter" }, "font", "inter"],
  ["font system", { fontFamily: "system" }, "font", "system"],
  ["font not offered", { fontFamily: "serif" }, "font", "atkinson"],
  ["font size sm", { fontSize: "sm" }, "fontScale", 0.92],
  ["font size md", { fontSize: "md" }, "fontScale", 1],
  ["font size lg", { fontSize: "lg" }, "fontScale", 1.08],
  ["font size xl", { fontSize: "xl" }, "fontScale", 1.16],
  ["font size not offered", { fontSize: "xxl" }, "fontScale", 1],
  ["text scale in range", { textScale: 120 }, "textScale", 120],
  ["text scale at the low end", { textScale: 80 }, "textScale", 80],
  ["text scale at the high end", { textScale: 150 }, "textScale", 150],
  ["text scale under the range", { textScale: 50 }, "textScale", 80],
  ["text scale over the range", { textScale: 65535 }, "textScale", 150],
  ["text scale 0", { textScale: 0 }, "textScale", 100],
  ["text scale not a number", { textScale: odd("120") }, "textScale", 100],
  ["lock never", { lockoutTimeout: 0 }, "lockMinutes", 0],
  ["lock offered", { lockoutTimeout: 30 }, "lockMinutes", 30],
  ["lock custom", { lockoutTimeout: 7 }, "lockMinutes", 7],
  ["lock over a day", { lockoutTimeout: 1441 }, "lockMinutes", 1440],
  ["lock not a number", { lockoutTimeout: odd(null) }, "lockMinutes", 5],
  ["chat mode local", { chatMode: "local" }, "chatMode", "local"],
  ["chat mode web", { chatMode: "web" }, "chatMode", "web"],
  ["chat mode empty", { chatMode: "" }, "chatMode", "local"],
  ["chat mode other", { chatMode: "cloud" }, "chatMode", "local"],
  ["route local", { defaultRouteDestination: "local" }, "routeDestination", "local"],
  ["route empty", { defaultRouteDestination: "" }, "routeDestination", "local"],
  ["inference lens", { defaultInferenceMode: "lens" }, "inferenceMode", "lens"],
  ["inference second_pass", { defaultInferenceMode: "second_pass" }, "inferenceMode", "second_pass"],
  ["inference empty", { defaultInferenceMode: "" }, "inferenceMode", "lens"],
  ["inference other", { defaultInferenceMode: "third" }, "inferenceMode", "lens"],
  ["size both set", { windowWidth: 1200, windowHeight: 800 }, "windowSize", { width: 1200, height: 800 }],
  ["size width only", { windowWidth: 1200, windowHeight: null }, "windowSize", null],
  ["size width 0", { windowWidth: 0, windowHeight: 800 }, "windowSize", null],
  ["size negative height", { windowWidth: 1200, windowHeight: -5 }, "windowSize", null],
  ["position both set", { windowX: -1920, windowY: 40 }, "windowPosition", { x: -1920, y: 40 }],
  ["position at the origin", { windowX: 0, windowY: 0 }, "windowPosition", { x: 0, y: 0 }],
  ["position y only", { windowX: null, windowY: 40 }, "windowPosition", null],
  ["keep-alive session", { localModelSyncKeepAlive: "session" }, "keepAlive", "-1"],
  ["keep-alive 10m", { localModelSyncKeepAlive: "10m" }, "keepAlive", "10m"],
  ["keep-alive null", { localModelSyncKeepAlive: null }, "keepAlive", "10m"],
  ["keep-alive other", { localModelSyncKeepAlive: "forever" }, "keepAlive", "10m"],
];

describe("the page's reading of each stored preference", () => {
  it.each(readings)("%s", (_, stored, key, reading) => {
    expect(read(stored)[key]).toEqual(reading);
  });

  it.each([
    ["en", "en"],
    ["th", "th"],
    ["zh-TW", "en"],
    ["xx", "en"],
  ])("language %s shows as %s", (stored, shown) => {
    setLocale(stored);
    expect(locale.value).toBe(shown);
    setLocale("en");
  });

  it.each([
    ["md at 100 %", { fontSize: "md", textScale: 100 }, "14px"],
    ["sm at 100 %", { fontSize: "sm", textScale: 100 }, "12.88px"],
    ["xl at 150 %", { fontSize: "xl", textScale: 150 }, "24.36px"],
    ["lg over the range", { fontSize: "lg", textScale: 200 }, "22.68px"],
  ])("text of %s is %s", (_, stored, px) => {
    const root = document.createElement("div");
    applyAppearance({ ...base, ...stored }, root);
    expect(root.style.fontSize).toBe(px);
  });

  it.each([
    ["cold_chrome_blood", "dark"],
    ["obsidian", "obsidian"],
    ["high_contrast", "high_contrast"],
    ["porcelain", "dark"],
  ])("theme %s paints the %s palette", (themeMode, palette) => {
    const root = document.createElement("div");
    applyAppearance({ ...base, themeMode }, root);
    expect(root.dataset.theme).toBe(palette);
  });
});

describe("stored values the page does not offer", () => {
  afterEach(() => vi.useRealTimers());

  it("are written back as received when another key changes", async () => {
    const kept = {
      themeMode: "porcelain",
      accent: "cobalt",
      fontFamily: "serif",
      fontSize: "xxl",
      textScale: 190,
      lockoutTimeout: 2000,
      chatMode: "",
      defaultRouteDestination: "",
      defaultInferenceMode: "x",
    };
    const fake = baseShell().install();
    state.value = signedInState(kept);
    updatePrefs({ reducedMotion: true });
    await saveNow();
    const sent = fake.called("save_deep_freeze_state")[0].args.state as { preferences: ShellPreferences };
    expect(sent.preferences).toMatchObject({ ...kept, reducedMotion: true });
  });
});

describe("a save's answer", () => {
  it.each([
    ["the fields the core keeps, unchanged", true, {}],
    ["a new schema version", false, { schemaVersion: 99 }],
    ["a local credential made meanwhile", false, { profile: { hasLocalCredential: false } }],
  ])("with %s keeps the page's document as it was: %s", async (_, same, change) => {
    const fake = baseShell().install();
    fake.on("save_deep_freeze_state", (a: Record<string, unknown>) => {
      const sent = a.state as ReturnType<typeof signedInState>;
      return { ...sent, ...change, profile: { ...sent.profile, ...(change as { profile?: object }).profile } };
    });
    state.value = signedInState({});
    const before = state.value;
    await saveNow();
    expect(state.value === before).toBe(same);
  });
});
