import { h, render } from "preact";
import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import { VirtualList, visibleRange } from "./virtual-list";

describe("visibleRange", () => {
  const rows = Array.from({ length: 200 }, () => 100);
  const cases: Array<[string, number[], number, number, { start: number; end: number; top: number; total: number }]> = [
    ["the top of a long list", rows, 0, 500, { start: 0, end: 11, top: 0, total: 20000 }],
    ["the middle", rows, 10000, 500, { start: 93, end: 111, top: 9300, total: 20000 }],
    ["the bottom", rows, 19500, 500, { start: 188, end: 199, top: 18800, total: 20000 }],
    ["a short list", [100, 50], 0, 800, { start: 0, end: 1, top: 0, total: 150 }],
    ["an empty list", [], 0, 800, { start: 0, end: -1, top: 0, total: 0 }],
  ];
  it.each(cases)("renders only the rows near %s", (_, heights, scrollTop, viewport, expected) => {
    expect(visibleRange(heights, scrollTop, viewport, 600)).toEqual(expected);
  });
});

describe("the list keeping to the bottom", () => {
  // A scroller laid out by hand: its content's height is set by the test,
  // and the view is clamped to it as the engine does.
  function scroller(el: HTMLElement, box: { content: number; top: number }) {
    const view = 400;
    Object.defineProperty(el, "clientHeight", { configurable: true, get: () => view });
    Object.defineProperty(el, "scrollHeight", { configurable: true, get: () => box.content });
    Object.defineProperty(el, "scrollTop", {
      configurable: true,
      get: () => box.top,
      set: (v: number) => (box.top = Math.max(0, Math.min(v, box.content - view))),
    });
  }

  it("takes its own scroll as its own, even when the rows grew again before the scroll event", () => {
    const host = document.createElement("div");
    document.body.append(host);
    const box = { content: 1000, top: 0 };
    const away: boolean[] = [];
    const rows = ["a", "b", "c"];
    const list = (follow: number) =>
      h(VirtualList<string>, { items: rows, keyOf: (r: string) => r, render: (r: string) => r, follow, onAway: (a: boolean) => away.push(a) });
    act(() => render(list(0), host));
    const el = host.querySelector<HTMLElement>(".vl")!;
    // The keyboard reaches the list to scroll it.
    expect(el.tabIndex).toBe(0);
    scroller(el, box);
    // A message sent: the list brings the view to the bottom itself.
    act(() => render(list(1), host));
    expect(box.top).toBe(600);
    // The answer grows by a long line before the scroll event is delivered.
    box.content = 1300;
    act(() => void el.dispatchEvent(new Event("scroll")));
    expect(away).toEqual([]);
    // The reader scrolling up does leave the bottom.
    box.top = 200;
    act(() => void el.dispatchEvent(new Event("scroll")));
    expect(away).toEqual([true]);
    act(() => render(null, host));
  });
});
