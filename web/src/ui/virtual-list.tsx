// A list that renders only the rows near the visible part: long
// conversations stay cheap. Row heights are measured once rendered and
// estimated before; the list keeps to the bottom while the reader is there.
import type { ComponentChildren } from "preact";
import { useCallback, useLayoutEffect, useRef, useState } from "preact/hooks";

const OVERSCAN_PX = 600;

// The first and last index to render for a scroll position.
export function visibleRange(
  heights: number[],
  scrollTop: number,
  viewport: number,
  overscan = OVERSCAN_PX,
): { start: number; end: number; top: number; total: number } {
  let y = 0;
  let start = -1;
  let end = heights.length - 1;
  let top = 0;
  const from = scrollTop - overscan;
  const to = scrollTop + viewport + overscan;
  for (let i = 0; i < heights.length; i++) {
    const h = heights[i];
    if (start < 0 && y + h >= from) {
      start = i;
      top = y;
    }
    if (start >= 0 && y > to) {
      end = i - 1;
      y += heights.slice(i).reduce((a, b) => a + b, 0);
      return { start, end, top, total: y };
    }
    y += h;
  }
  if (start < 0) start = heights.length;
  return { start, end, top, total: y };
}

type Range = ReturnType<typeof visibleRange>;

// How far the view may go before the rows drawn change: the rows drawn stay
// while they cover the view with this much less than the overscan around
// it, and reach no further than this much more. Drawing the rows again
// changes the content's height by the rounding of the heights measured (a
// pixel or so), which at the bottom moves the view: a row at the very edge
// of the overscan would be taken out and put back on every scroll, its
// message rendered afresh each time.
const SLACK_PX = 200;

// The rows to draw for a scroll position, given those drawn now: the same
// ones while they still fit (see SLACK_PX), else the overscan's. While the
// view follows the bottom (`following`), the rows above it stay however far
// it has gone: it goes down there only as the last row grows (an answer
// streaming in, a line at a time), and taking out the rows it passed would
// lay out and paint the whole list again between two of the answer's
// frames. They go with the next change of rows: a new message, or the
// reader scrolling up.
export function rowsToDraw(heights: number[], scrollTop: number, viewport: number, drawn: { start: number; end: number } | null, following: boolean): Range {
  const need = visibleRange(heights, scrollTop, viewport, OVERSCAN_PX - SLACK_PX);
  const reach = visibleRange(heights, scrollTop, viewport, OVERSCAN_PX + SLACK_PX);
  if (!drawn || drawn.start > need.start || (drawn.start < reach.start && !following) || drawn.end < need.end || drawn.end > reach.end)
    return visibleRange(heights, scrollTop, viewport);
  let top = 0;
  for (let i = 0; i < drawn.start; i++) top += heights[i];
  return { start: drawn.start, end: drawn.end, top, total: need.total };
}

interface Drawn {
  heights: number[];
  range: Range;
  keys: string[];
}
type Ref<V> = { current: V };

// The rendered rows' heights, kept (and in the drawn heights); true when one changed.
function measureRows(el: HTMLElement, measured: Map<string, number>, drawn: Drawn): boolean {
  let changed = false;
  for (const row of Array.from(el.querySelectorAll<HTMLElement>(":scope > .vl-inner > .vl-row"))) {
    const key = row.dataset.key ?? "";
    const h = row.offsetHeight;
    if (h > 0 && measured.get(key) !== h) {
      measured.set(key, h);
      const i = drawn.keys.indexOf(key);
      if (i >= 0) drawn.heights[i] = h;
      changed = true;
    }
  }
  return changed;
}

// Whether the reader is at the bottom; a new `follow` puts them there.
function useFollow(follow: number, onAway?: (away: boolean) => void): Ref<boolean> {
  const atBottom = useRef(true);
  const followed = useRef(follow);
  if (follow !== followed.current) {
    followed.current = follow;
    if (!atBottom.current) onAway?.(false);
    atBottom.current = true;
  }
  return atBottom;
}

// Keep to the bottom when rows grow (a streaming answer); `moved` is told
// when a row's height changed.
function useKeepToBottom(
  scroller: Ref<HTMLDivElement | null>,
  keepToBottom: (el: HTMLDivElement) => void,
  measure: () => boolean,
  moved: (el: HTMLDivElement) => void,
): void {
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => {
      keepToBottom(el);
      if (measure()) moved(el);
    });
    const inner = el.querySelector(".vl-inner");
    if (inner) ro.observe(inner);
    return () => ro.disconnect();
  }, []);
}

interface VirtualListProps<T> {
  items: T[];
  keyOf: (item: T) => string;
  render: (item: T, index: number) => ComponentChildren;
  estimate?: number;
  class?: string;
  label?: string;
  // A new value brings the list to its bottom (a message just sent).
  follow?: number;
  // Told when the reader leaves the bottom or comes back to it.
  onAway?: (away: boolean) => void;
  // While a row is still growing (an answer streaming in), the log tells
  // assistive technology to wait for it, rather than take each piece.
  busy?: boolean;
}

export function VirtualList<T>({ items, keyOf, render, estimate = 140, class: cls, label, follow = 0, onAway, busy = false }: VirtualListProps<T>) {
  const scroller = useRef<HTMLDivElement>(null);
  const measured = useRef(new Map<string, number>());
  const atBottom = useFollow(follow, onAway);
  // Where the reader is; kept on every scroll, drawn only when it changes the rows.
  const view = useRef({ top: 0, height: 800 });
  const [, setTick] = useState(0);
  const rerender = () => setTick((n) => n + 1);

  const heights = items.map((it) => measured.current.get(keyOf(it)) ?? estimate);
  const drawn = useRef<Drawn | null>(null);
  const range = rowsToDraw(heights, view.current.top, view.current.height, drawn.current?.range ?? null, atBottom.current);
  drawn.current = { heights, range, keys: items.map(keyOf) };

  // Renders again only when the rows to draw changed. A rendered row's own
  // height is in neither spacer (the bottom one is what follows the last
  // rendered row), so an answer growing in its row does not render the list.
  const renderIfMoved = () => {
    const cur = drawn.current!.range;
    const next = rowsToDraw(drawn.current!.heights, view.current.top, view.current.height, cur, atBottom.current);
    if (next.start !== cur.start || next.end !== cur.end) rerender();
  };
  const reread = (el: HTMLDivElement) => (view.current = { top: el.scrollTop, height: el.clientHeight });
  // Where the list last put the view itself. Its scroll event comes later,
  // when a streaming answer may have grown past it again: a scroll that
  // finds the view there is the list's own, not the reader leaving.
  const placed = useRef<number | null>(null);
  // Where the reader's key or wheel sends the view, until it gets there:
  // up, away from the bottom, or down to the end.
  const heading = useRef<"up" | "end" | null>(null);
  const toBottom = useCallback((el: HTMLDivElement) => {
    el.scrollTop = el.scrollHeight;
    placed.current = el.scrollTop;
    heading.current = null;
  }, []);

  // While the reader is at the bottom, the view goes with it as rows grow.
  // A reader who has scrolled away since the list last placed the view (Home,
  // Page Up, the wheel) whose scroll event has not come yet is not pulled
  // back: the list lets go of the bottom as that event will.
  const keepToBottom = useCallback((el: HTMLDivElement) => {
    if (!atBottom.current) return;
    const left = placed.current !== null && el.scrollTop !== placed.current && el.scrollHeight - el.scrollTop - el.clientHeight >= 48;
    if (!left) return toBottom(el);
    atBottom.current = false;
    onAway?.(true);
  }, []);

  // A scroll renders again only when it brings other rows into range (the
  // list keeping to the bottom of a streaming answer scrolls on every line).
  const onScroll = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    const near = el.scrollHeight - el.scrollTop - el.clientHeight < 48;
    if ((heading.current === "up" && el.scrollTop > view.current.top && near) || (heading.current === "end" && near)) heading.current = null;
    const at = heading.current === "end" || (heading.current !== "up" && (el.scrollTop === placed.current || near));
    if (at !== atBottom.current) onAway?.(!at);
    atBottom.current = at;
    // Away from the bottom the view is the reader's: the list places it
    // afresh when a new message brings it back.
    if (!at) placed.current = null;
    reread(el);
    renderIfMoved();
  }, []);

  // A key or a wheel that goes up leaves the bottom from its first step, and
  // End reaches it from its first: the engine scrolls smoothly, its first
  // steps still lie near the bottom (where keeping to it would set the view
  // back and end the scroll), and End's goal is the bottom as it was before
  // the rows it brings into view were measured.
  const onKeyOrWheel = useCallback((e: KeyboardEvent | WheelEvent) => {
    const el = scroller.current;
    // Keys that a field, a menu or another control in a row takes are not the list's.
    const taken = e.defaultPrevented || ("key" in e && e.target instanceof Element && e.target.closest("input, textarea, select, [contenteditable]"));
    if (!el || taken) return;
    const to = "key" in e ? (e.key === "End" ? "end" : ["Home", "PageUp", "ArrowUp"].includes(e.key) ? "up" : null) : e.deltaY < 0 ? "up" : null;
    const near = el.scrollHeight - el.scrollTop - el.clientHeight < 48;
    if (!to || (to === "up" && el.scrollTop <= 0) || (to === "end" && near)) return;
    heading.current = to;
    placed.current = null;
    const at = to === "end";
    if (atBottom.current !== at) onAway?.(!at);
    atBottom.current = at;
  }, []);

  const measure = useCallback((): boolean => (scroller.current ? measureRows(scroller.current, measured.current, drawn.current!) : false), []);

  // Measure what was rendered; a changed height re-renders once if it moves
  // the range of rows.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const changed = measure();
    keepToBottom(el);
    if (el.clientHeight !== view.current.height) {
      reread(el);
      rerender();
    } else if (changed) {
      reread(el);
      renderIfMoved();
    }
  });
  useKeepToBottom(scroller, keepToBottom, measure, (el) => (reread(el), renderIfMoved()));

  const shown = items.slice(range.start, range.end + 1);
  const bottom = Math.max(0, range.total - range.top - shown.reduce((a, it) => a + (measured.current.get(keyOf(it)) ?? estimate), 0));
  return (
    <div
      class={`vl ${cls ?? ""}`}
      ref={scroller}
      onScroll={onScroll}
      onKeyDown={onKeyOrWheel}
      onWheel={onKeyOrWheel}
      tabIndex={0}
      role="log"
      aria-label={label}
      aria-live="polite"
      aria-busy={busy}
    >
      <div class="vl-inner">
        <div style={{ height: `${range.top}px` }} aria-hidden="true" />
        {shown.map((it, i) => (
          <div class="vl-row" key={keyOf(it)} data-key={keyOf(it)}>
            {render(it, range.start + i)}
          </div>
        ))}
        <div style={{ height: `${bottom}px` }} aria-hidden="true" />
      </div>
    </div>
  );
}
