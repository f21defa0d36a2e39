// The key a keydown is about, read the way the window's engine delivers it:
// WebKitGTK gives a real Shift+Tab (X's ISO_Left_Tab) as key "Unidentified"
// with code "Tab", so where the key names nothing the physical key's code
// says which it was. Every key handler of the page reads keys through here.

// The keys the page acts on, by the code of the key that makes them.
const BY_CODE: Record<string, string> = {
  Tab: "Tab",
  Escape: "Escape",
  Enter: "Enter",
  NumpadEnter: "Enter",
  Space: " ",
  ArrowUp: "ArrowUp",
  ArrowDown: "ArrowDown",
  ArrowLeft: "ArrowLeft",
  ArrowRight: "ArrowRight",
  Home: "Home",
  End: "End",
};

// The key's name as `KeyboardEvent.key` gives it ("Tab", "Escape", " ", a
// letter in lower case), whatever modifiers are held.
export function keyOf(e: KeyboardEvent): string {
  const named = e.key && e.key !== "Unidentified" ? e.key : (BY_CODE[e.code] ?? "Unidentified");
  return named.length === 1 ? named.toLowerCase() : named;
}

// The key with the modifiers held, as "Ctrl+Alt+Shift+Meta+key" in that
// order ("Shift+Tab", "Ctrl+n", "Escape", "Space"): a handler compares the
// whole chord, so Ctrl+Enter is not Enter.
export function chord(e: KeyboardEvent): string {
  const key = keyOf(e);
  const mods = [e.ctrlKey && "Ctrl", e.altKey && "Alt", e.shiftKey && "Shift", e.metaKey && "Meta"].filter(Boolean);
  return [...mods, key === " " ? "Space" : key].join("+");
}
