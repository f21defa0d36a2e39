import { describe, expect, it } from "vitest";
import { LiveFrame } from "./live-frame";

// Frames run when the test says so.
function setup() {
  const frames: Array<() => void> = [];
  const painted: Array<{ text: string; thinking: string; n: number }> = [];
  const live = new LiveFrame(
    (text, thinking, n) => painted.push({ text, thinking, n }),
    (paint) => frames.push(paint),
  );
  const runFrame = () => {
    const due = frames.splice(0);
    for (const f of due) f();
  };
  return { live, frames, painted, runFrame };
}

describe("the live answer", () => {
  it("paints once per frame with every delta of the frame, in order, none twice", () => {
    const { live, painted, runFrame } = setup();
    live.start();
    const deltas = Array.from({ length: 1000 }, (_, i) => ` t${i}`);
    let seed = 7;
    let k = 0;
    while (k < deltas.length) {
      // A pseudo-random number of deltas per frame, 0 to 11.
      seed = (seed * 1103515245 + 12345) % 2147483648;
      for (let n = seed % 12; n > 0 && k < deltas.length; n--) live.addText(deltas[k++]);
      runFrame();
    }
    expect(painted.at(-1)?.text).toBe(deltas.join(""));
    expect(painted.reduce((a, p) => a + p.n, 0)).toBe(1000);
    expect(painted.every((p) => p.n > 0)).toBe(true);
    for (let i = 1; i < painted.length; i++) expect(painted[i].text.startsWith(painted[i - 1].text)).toBe(true);
  });

  it("asks for one frame however many deltas come before it", () => {
    const { live, frames, painted, runFrame } = setup();
    live.start();
    live.addThinking("hm");
    for (let i = 0; i < 50; i++) live.addText("x");
    expect(frames).toHaveLength(1);
    runFrame();
    expect(painted).toEqual([{ text: "x".repeat(50), thinking: "hm", n: 50 }]);
  });

  it("paints what waits at the stream's end, and the frame asked for earlier paints nothing more", () => {
    const { live, painted, runFrame } = setup();
    live.start();
    live.addText("a");
    live.addText("b");
    live.flush();
    expect(painted).toEqual([{ text: "ab", thinking: "", n: 2 }]);
    runFrame();
    live.flush();
    expect(painted).toHaveLength(1);
    // A delta after the flush is still painted by a frame of its own.
    live.addText("c");
    runFrame();
    expect(painted.at(-1)).toEqual({ text: "abc", thinking: "", n: 1 });
  });

  it("does not paint the last answer into the next one", () => {
    const { live, painted, runFrame } = setup();
    live.start();
    live.addText("old answer");
    live.start();
    runFrame();
    expect(painted).toEqual([]);
    live.addText("new");
    runFrame();
    expect(painted).toEqual([{ text: "new", thinking: "", n: 1 }]);
  });
});
