import { describe, expect, it } from "vitest";
import { wrapTab } from "./tab-wrap";

function page() {
  document.body.innerHTML = `
    <button id="menu">menu</button>
    <button id="off" disabled>off</button>
    <input id="field" />
    <div hidden><button id="hidden">hidden</button></div>
    <span tabindex="-1" id="minus">minus</span>
    <button id="system">System</button>
    <button id="gone" tabindex="-1">gone</button>`;
}

// `key` as a synthetic event names it, or as WebKitGTK delivers a real Shift+Tab.
const press = (shiftKey = false, key = "Tab", root: ParentNode = document) => {
  const e = new KeyboardEvent("keydown", { key, code: "Tab", shiftKey, bubbles: true, cancelable: true });
  return { handled: wrapTab(e, root, () => true), e };
};

describe("Tab at the ends of the page", () => {
  it.each([
    ["Tab on the last control goes to the first", "system", false, "Tab", "menu"],
    ["Shift+Tab on the first goes to the last", "menu", true, "Tab", "system"],
    ["a real Shift+Tab on the first goes to the last", "menu", true, "Unidentified", "system"],
  ])("%s", (_, from, shift, key, to) => {
    page();
    document.getElementById(from)!.focus();
    const { handled, e } = press(shift, key);
    expect(handled).toBe(true);
    expect(e.defaultPrevented).toBe(true);
    expect(document.activeElement?.id).toBe(to);
  });

  it.each([
    ["Tab in the middle", "field", false],
    ["Shift+Tab on the last", "system", true],
  ])("%s is the engine's", (_, from, shift) => {
    page();
    document.getElementById(from)!.focus();
    const { handled, e } = press(shift);
    expect(handled).toBe(false);
    expect(e.defaultPrevented).toBe(false);
    expect(document.activeElement?.id).toBe(from);
  });
});

describe("Tab at the ends of a dialog", () => {
  it.each([
    ["Tab on its last control goes to its first", "ok", false, "close"],
    ["a real Shift+Tab on its first goes to its last", "close", true, "ok"],
  ])("%s", (_, from, shift, to) => {
    document.body.innerHTML = `<button id="behind">behind</button>
      <div role="dialog"><button id="close">×</button><div id="doc" tabindex="0"></div><button id="ok">Close</button></div>`;
    document.getElementById(from)!.focus();
    const { handled } = press(shift, shift ? "Unidentified" : "Tab", document.querySelector("[role=dialog]")!);
    expect(handled).toBe(true);
    expect(document.activeElement?.id).toBe(to);
  });
});
