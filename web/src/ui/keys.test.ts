import { describe, expect, it } from "vitest";
import { chord, keyOf } from "./keys";

// As WebKitGTK delivers them from real X key presses, and as a synthetic
// event or another engine names them.
const presses: Array<[string, KeyboardEventInit, string, string]> = [
  ["a real Shift+Tab", { key: "Unidentified", code: "Tab", shiftKey: true }, "Tab", "Shift+Tab"],
  ["a named Shift+Tab", { key: "Tab", code: "Tab", shiftKey: true }, "Tab", "Shift+Tab"],
  ["Tab", { key: "Tab", code: "Tab" }, "Tab", "Tab"],
  ["Ctrl+Tab", { key: "Tab", code: "Tab", ctrlKey: true }, "Tab", "Ctrl+Tab"],
  ["Escape unnamed", { key: "Unidentified", code: "Escape" }, "Escape", "Escape"],
  ["Enter on the number pad", { key: "Unidentified", code: "NumpadEnter" }, "Enter", "Enter"],
  ["Shift+Enter", { key: "Enter", code: "Enter", shiftKey: true }, "Enter", "Shift+Enter"],
  ["Space", { key: " ", code: "Space" }, " ", "Space"],
  ["Space unnamed", { key: "Unidentified", code: "Space" }, " ", "Space"],
  ["an arrow unnamed", { key: "Unidentified", code: "ArrowDown" }, "ArrowDown", "ArrowDown"],
  ["Ctrl+N with Caps Lock", { key: "N", code: "KeyN", ctrlKey: true }, "n", "Ctrl+n"],
  ["Ctrl+Alt+Shift+Meta+k", { key: "K", code: "KeyK", ctrlKey: true, altKey: true, shiftKey: true, metaKey: true }, "k", "Ctrl+Alt+Shift+Meta+k"],
  ["a key the page does not act on", { key: "Unidentified", code: "F13" }, "Unidentified", "Unidentified"],
];

describe("reading a key", () => {
  it.each(presses)("%s", (_, init, key, held) => {
    const e = new KeyboardEvent("keydown", init);
    expect(keyOf(e)).toBe(key);
    expect(chord(e)).toBe(held);
  });
});
