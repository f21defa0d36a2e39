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

const press = (shiftKey = false) => {
  const e = new KeyboardEvent("keydown", { key: "Tab", shiftKey, bubbles: true, cancelable: true });
  return { handled: wrapTab(e, document, () => true), e };
};

describe("Tab at the ends of the page", () => {
  it.each([
    ["Tab on the last control goes to the first", "system", false, "menu"],
    ["Shift+Tab on the first goes to the last", "menu", true, "system"],
  ])("%s", (_, from, shift, to) => {
    page();
    document.getElementById(from)!.focus();
    const { handled, e } = press(shift);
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
