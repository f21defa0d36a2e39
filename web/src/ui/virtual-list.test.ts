import { h, render } from "preact";
import { act } from "preact/test-utils";
import { describe, expect, it, vi } from "vitest";
import { VirtualList, rowsToDraw, visibleRange } from "./virtual-list";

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

describe("rowsToDraw", () => {
  const rows = Array.from({ length: 200 }, () => 100);
  // Drawn for the view at 10000 (500 high): rows 93 to 111.
  const drawn = { start: 93, end: 111 };
  // Row 111, the last, grown to 3000 high under a view kept at its bottom.
  const grown = [...rows.slice(0, 111), 3000];
  const cases: Array<[string, number[], number, boolean, { start: number; end: number; top: number; total: number }]> = [
    ["keeps the rows drawn while the view moves less than the slack", rows, 10150, false, { start: 93, end: 111, top: 9300, total: 20000 }],
    ["draws the overscan's rows once the view has moved further", rows, 10300, false, { start: 96, end: 114, top: 9600, total: 20000 }],
    ["draws a row added below the view", [...rows.slice(0, 112), 100], 10600, false, { start: 99, end: 112, top: 9900, total: 11300 }],
    ["draws a row added below a view that follows the bottom", [...rows.slice(0, 112), 100], 10800, true, { start: 101, end: 112, top: 10100, total: 11300 }],
    ["keeps the rows above a view that follows the bottom of a growing last row", grown, 13600, true, { start: 93, end: 111, top: 9300, total: 14100 }],
    ["lets those rows go once the view no longer follows the bottom", grown, 13600, false, { start: 111, end: 111, top: 11100, total: 14100 }],
  ];
  it.each(cases)("%s", (_, heights, scrollTop, following, expected) => {
    expect(rowsToDraw(heights, scrollTop, 500, drawn, following)).toEqual(expected);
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

  // Three rows of a list whose content is 1000 high, the view (400) at the
  // bottom where a sent message put it.
  function atTheBottom() {
    const host = document.createElement("div");
    document.body.append(host);
    const box = { content: 1000, top: 0 };
    const away: boolean[] = [];
    const list = (rows: string[], follow = 1) =>
      h(VirtualList<string>, { items: rows, keyOf: (r: string) => r, render: (r: string) => r, follow, onAway: (a: boolean) => away.push(a) });
    act(() => render(list(["a", "b"]), host));
    const el = host.querySelector<HTMLElement>(".vl")!;
    scroller(el, box);
    act(() => render(list(["a", "b", "c"]), host));
    expect(box.top).toBe(600);
    return { host, box, away, list, el };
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
  it("leaves a reader who scrolled away where they went, though rows grow before the scroll event", () => {
    const { host, box, away, list, el } = atTheBottom();
    // Home: the view at the top, its scroll event still to come, while a
    // row is added (or the window's size changes the rows' heights).
    box.top = 0;
    box.content = 1300;
    act(() => render(list(["a", "b", "c", "d"]), host));
    expect(box.top).toBe(0);
    expect(away).toEqual([true]);
    act(() => void el.dispatchEvent(new Event("scroll")));
    expect(away).toEqual([true]);
    // A message sent from up there brings the view to the bottom again.
    act(() => render(list(["a", "b", "c", "d", "e"], 2), host));
    expect(box.top).toBe(900);
    expect(away).toEqual([true, false]);
    act(() => render(null, host));
  });
  it("lets a reader's smooth scroll up go on from its first step near the bottom, and End end at the bottom", () => {
    const { host, box, away, list, el } = atTheBottom();
    // Home, scrolled smoothly: its first step is still within reach of the
    // bottom when a row's height changes by a few pixels.
    act(() => void el.dispatchEvent(new KeyboardEvent("keydown", { key: "Home", bubbles: true })));
    box.top = 590;
    act(() => void el.dispatchEvent(new Event("scroll")));
    box.content = 1010;
    act(() => render(list(["a", "b", "c", "d"]), host));
    expect(box.top).toBe(590);
    expect(away).toEqual([true]);
    box.top = 0;
    act(() => void el.dispatchEvent(new Event("scroll")));
    // End, scrolled smoothly: the rows it brings into view grow before it
    // gets there, and the view still ends at the bottom.
    act(() => void el.dispatchEvent(new KeyboardEvent("keydown", { key: "End", bubbles: true })));
    expect(away).toEqual([true, false]);
    box.top = 300;
    act(() => void el.dispatchEvent(new Event("scroll")));
    box.content = 1500;
    act(() => render(list(["a", "b", "c", "d", "e"]), host));
    expect(box.top).toBe(1100);
    // A key that goes down leaves the reader at the bottom.
    act(() => void el.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true })));
    box.content = 1600;
    act(() => render(list(["a", "b", "c", "d", "e", "f"]), host));
    expect(box.top).toBe(1200);
    expect(away).toEqual([true, false]);
    act(() => render(null, host));
  });
});

describe("the rows drawn while the view stands at the bottom", () => {
  // A list of `keys` laid out by hand in a view `view` high: each row is
  // measured at `measured(key)` and takes `takes(key)` of the content (a
  // measure may fall short of the space a row takes), a spacer its height;
  // the view is clamped to the content as the engine does.
  function laidOut(keys: string[], view: number, measured: (key: string) => number, takes = measured) {
    const proto = HTMLElement.prototype;
    const offset = Object.getOwnPropertyDescriptor(proto, "offsetHeight");
    Object.defineProperty(proto, "offsetHeight", {
      configurable: true,
      get: function (this: HTMLElement) {
        return this.classList.contains("vl-row") ? measured(this.dataset.key ?? "") : 0;
      },
    });
    const host = document.createElement("div");
    document.body.append(host);
    act(() => render(h(VirtualList<string>, { items: keys, keyOf: (r: string) => r, render: (r: string) => r }), host));
    const el = host.querySelector<HTMLElement>(".vl")!;
    const inner = el.querySelector(".vl-inner")!;
    const content = () =>
      [...inner.children].reduce(
        (a, c) => a + (c.classList.contains("vl-row") ? takes((c as HTMLElement).dataset.key!) : parseFloat((c as HTMLElement).style.height) || 0),
        0,
      );
    let top = 0;
    Object.defineProperty(el, "clientHeight", { configurable: true, get: () => view });
    Object.defineProperty(el, "scrollHeight", { configurable: true, get: content });
    Object.defineProperty(el, "scrollTop", {
      configurable: true,
      get: () => Math.max(0, Math.min(top, content() - view)),
      set: (v: number) => (top = v),
    });
    const rows = () => [...inner.querySelectorAll<HTMLElement>(".vl-row")].map((r) => r.dataset.key!);
    const done = () => {
      act(() => render(null, host));
      if (offset) Object.defineProperty(proto, "offsetHeight", offset);
      else delete (proto as { offsetHeight?: number }).offsetHeight;
    };
    return { el, content, rows, done };
  }

  it("stay the same scroll after scroll when drawing them again would move the view back over the edge of the range", () => {
    // Each row takes 110 px and is measured at 100 (a measure a little short
    // of the space a row takes): taking the first drawn row out shortens the
    // content, and the view, kept at the bottom, moves up by as much.
    const keys = Array.from({ length: 20 }, (_, i) => `r${i}`);
    const { el, rows, done } = laidOut(
      keys,
      395,
      () => 100,
      () => 110,
    );
    try {
      const firstDrawn: string[] = [];
      for (let i = 0; i < 12; i++) {
        // The list keeps the view at the bottom, and the engine tells it of the scroll.
        act(() => void (el.scrollTop = el.scrollHeight));
        act(() => void el.dispatchEvent(new Event("scroll")));
        firstDrawn.push(rows()[0]);
      }
      // The rows settle after the first scrolls, and the view still shows the last one.
      expect(new Set(firstDrawn.slice(4)).size).toBe(1);
      expect(rows().at(-1)).toBe("r19");
    } finally {
      done();
    }
  });

  it("stay the same as the view follows a growing last row, and become those near the reader who scrolls up", () => {
    // Thirty rows of 100 px in a view 400 high; the last one is an answer
    // streaming in, 50 px taller at each step, and the engine tells the list
    // of each change of its content's size, then of the scroll it made.
    const keys = Array.from({ length: 30 }, (_, i) => `r${i}`);
    const height = new Map(keys.map((k) => [k, 100]));
    const resized: Array<() => void> = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(private readonly cb: () => void) {}
        observe() {
          resized.push(this.cb);
        }
        disconnect() {}
      },
    );
    const { el, content, rows, done } = laidOut(keys, 400, (key) => height.get(key) ?? 0);
    try {
      // The view goes to the bottom, and the rows there are measured.
      for (let i = 0; i < 6; i++) {
        act(() => void (el.scrollTop = el.scrollHeight));
        act(() => void el.dispatchEvent(new Event("scroll")));
      }
      const firstDrawn: string[] = [];
      for (let step = 1; step <= 40; step++) {
        height.set("r29", 100 + 50 * step);
        act(() => resized.forEach((cb) => cb()));
        act(() => void el.dispatchEvent(new Event("scroll")));
        expect(el.scrollTop).toBe(content() - 400);
        firstDrawn.push(rows()[0]);
      }
      expect(new Set(firstDrawn)).toEqual(new Set([firstDrawn[0]]));
      expect(rows().at(-1)).toBe("r29");

      // The reader scrolls up to the fourth row: the rows drawn are those around it.
      act(() => void el.dispatchEvent(new WheelEvent("wheel", { deltaY: -100, bubbles: true })));
      act(() => {
        el.scrollTop = 300;
        el.dispatchEvent(new Event("scroll"));
      });
      expect(rows()[0]).toBe("r0");
      expect(rows().length).toBeLessThan(20);
      // The answer grows on below; the view stays where the reader put it.
      height.set("r29", 2500);
      act(() => resized.forEach((cb) => cb()));
      expect(el.scrollTop).toBe(300);
    } finally {
      done();
      vi.unstubAllGlobals();
    }
  });
});
