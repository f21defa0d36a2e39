import { describe, expect, it } from "vitest";
import { LiveFrame } from "./live-frame";

// Frames, and the moment after an event delivery, run when the test says so.
function setup() {
  const frames: Array<() => void> = [];
  const soon: Array<() => void> = [];
  const painted: Array<{ text: string; thinking: string; n: number }> = [];
  const live = new LiveFrame(
    (text, thinking, n) => painted.push({ text, thinking, n }),
    (paint) => frames.push(paint),
    (paint) => soon.push(paint),
  );
  const run = (queue: Array<() => void>) => () => {
    for (const f of queue.splice(0)) f();
  };
  return { live, frames, painted, runFrame: run(frames), runSoon: run(soon) };
}

describe("the live answer", () => {
  it("paints at most once per frame with every delta, in order, none twice", () => {
    const { live, painted, runFrame, runSoon } = setup();
    live.start();
    const deltas = Array.from({ length: 1000 }, (_, i) => ` t${i}`);
    let seed = 7;
    let k = 0;
    while (k < deltas.length) {
      const before = painted.length;
      // A pseudo-random number of deltas in one to three deliveries per frame.
      for (let d = 0; d < 3; d++) {
        seed = (seed * 1103515245 + 12345) % 2147483648;
        for (let n = seed % 5; n > 0 && k < deltas.length; n--) live.addText(deltas[k++]);
        runSoon();
      }
      expect(painted.length - before).toBeLessThanOrEqual(1);
      runFrame();
    }
    runFrame();
    expect(painted.at(-1)?.text).toBe(deltas.join(""));
    expect(painted.reduce((a, p) => a + p.n, 0)).toBe(1000);
    expect(painted.every((p) => p.n > 0)).toBe(true);
    for (let i = 1; i < painted.length; i++) expect(painted[i].text.startsWith(painted[i - 1].text)).toBe(true);
  });

  it("paints the first deltas after a quiet frame at once, and later ones with the next frame", () => {
    const { live, frames, painted, runFrame, runSoon } = setup();
    live.start();
    live.addThinking("hm");
    for (let i = 0; i < 50; i++) live.addText("x");
    expect(painted).toEqual([]);
    runSoon();
    expect(painted).toEqual([{ text: "x".repeat(50), thinking: "hm", n: 50 }]);
    expect(frames).toHaveLength(1);
    // The same frame: held for the next one.
    live.addText("y");
    runSoon();
    expect(painted).toHaveLength(1);
    runFrame();
    expect(painted.at(-1)).toEqual({ text: `${"x".repeat(50)}y`, thinking: "hm", n: 1 });
    // That frame painted: the next delta waits again.
    live.addText("z");
    runSoon();
    expect(painted).toHaveLength(2);
    runFrame();
    expect(painted.at(-1)?.n).toBe(1);
    // A quiet frame, then a delta: at once.
    runFrame();
    live.addText("!");
    runSoon();
    expect(painted.at(-1)).toEqual({ text: `${"x".repeat(50)}yz!`, thinking: "hm", n: 1 });
  });

  it("paints what waits at the stream's end, and nothing twice", () => {
    const { live, painted, runFrame, runSoon } = setup();
    live.start();
    live.addText("a");
    live.addText("b");
    live.flush();
    expect(painted).toEqual([{ text: "ab", thinking: "", n: 2 }]);
    runSoon();
    runFrame();
    live.flush();
    expect(painted).toHaveLength(1);
    live.addText("c");
    runSoon();
    expect(painted.at(-1)).toEqual({ text: "abc", thinking: "", n: 1 });
  });

  it("does not paint the last answer into the next one", () => {
    const { live, painted, runFrame, runSoon } = setup();
    live.start();
    live.addText("old answer");
    live.start();
    runSoon();
    runFrame();
    expect(painted).toEqual([]);
    live.addText("new");
    runSoon();
    expect(painted).toEqual([{ text: "new", thinking: "", n: 1 }]);
  });
});
