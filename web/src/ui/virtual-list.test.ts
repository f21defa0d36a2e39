import { describe, expect, it } from "vitest";
import { visibleRange } from "./virtual-list";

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
