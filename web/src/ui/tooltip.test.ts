import { afterEach, describe, expect, it } from "vitest";
import { installTooltips } from "./tooltip";

describe("the page's tooltip", () => {
  let remove = () => undefined as void;
  afterEach(() => {
    remove();
    document.body.innerHTML = "";
  });

  const setUp = () => {
    document.body.innerHTML = '<button data-tip="Copy"><svg></svg></button><p>elsewhere</p>';
    remove = installTooltips();
    const button = document.querySelector("button")!;
    const icon = button.querySelector("svg")!;
    const elsewhere = document.querySelector("p")!;
    const tip = document.querySelector<HTMLElement>(".tip")!;
    const move = (from: Element, to: Element) => {
      from.dispatchEvent(new PointerEvent("pointerout", { bubbles: true, relatedTarget: to }));
      to.dispatchEvent(new PointerEvent("pointerover", { bubbles: true, relatedTarget: from }));
    };
    return { button, icon, elsewhere, tip, move };
  };

  it("goes at the click and stays gone while the pointer rests on what it clicked", () => {
    const { button, icon, elsewhere, tip, move } = setUp();
    move(elsewhere, icon);
    expect([tip.hidden, tip.textContent]).toEqual([false, "Copy"]);
    icon.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
    expect(tip.hidden).toBe(true);
    // Moving within the button, over its icon and back, does not bring it back.
    move(icon, button);
    move(button, icon);
    expect(tip.hidden).toBe(true);
    // Leaving and coming back does.
    move(icon, elsewhere);
    move(elsewhere, button);
    expect(tip.hidden).toBe(false);
  });

  it("goes when the pointer leaves, a key is pressed or the page scrolls", () => {
    const { button, elsewhere, tip, move } = setUp();
    for (const leave of [
      () => move(button, elsewhere),
      () => document.dispatchEvent(new KeyboardEvent("keydown")),
      () => document.dispatchEvent(new Event("scroll")),
    ]) {
      move(elsewhere, button);
      expect(tip.hidden).toBe(false);
      leave();
      expect(tip.hidden).toBe(true);
      move(button, elsewhere);
    }
  });
});
