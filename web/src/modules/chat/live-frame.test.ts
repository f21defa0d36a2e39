import { describe, expect, it } from "vitest";
import { LiveFrame } from "./live-frame";

// Tasks and frames run when the test says so.
function setup() {
  const tasks: Array<() => void> = [];
  const frames: Array<() => void> = [];
  const painted: Array<{ text: string; thinking: string }> = [];
  const marks: number[] = [];
  const live = new LiveFrame(
    (text, thinking) => painted.push({ text, thinking }),
    (n) => marks.push(n),
    { task: (run) => tasks.push(run), frame: (run) => frames.push(run) },
  );
  const run = (queue: Array<() => void>) => () => {
    for (const f of queue.splice(0)) f();
  };
  return { live, tasks, frames, painted, marks, runTasks: run(tasks), runFrame: run(frames) };
}

// A seeded generator, so a failure is the same on every run.
function random(seed: number) {
  return () => (seed = (seed * 1103515245 + 12345) % 2147483648);
}

describe("the live answer", () => {
  it("paints every delta once, in order, and counts each on screen once, whatever comes between tasks and frames", () => {
    const { live, painted, marks, runTasks, runFrame } = setup();
    live.start();
    const deltas = Array.from({ length: 1000 }, (_, i) => ` t${i}`);
    const next = random(7);
    let k = 0;
    while (k < deltas.length) {
      for (let n = next() % 6; n > 0 && k < deltas.length; n--) live.addText(deltas[k++]);
      // Tasks and frames in a pseudo-random mix: a busy machine's frames come late.
      const r = next() % 4;
      if (r !== 0) runTasks();
      if (r !== 1) runFrame();
    }
    runTasks();
    runFrame();
    expect(painted.at(-1)?.text).toBe(deltas.join(""));
    expect(marks.reduce((a, n) => a + n, 0)).toBe(1000);
    expect(marks.every((n) => n > 0)).toBe(true);
    for (let i = 1; i < painted.length; i++) expect(painted[i].text.startsWith(painted[i - 1].text)).toBe(true);
    expect(new Set(painted.map((p) => p.text)).size).toBe(painted.length);
  });

  it("paints in a task, and counts the deltas on screen with the next frame", () => {
    const { live, tasks, frames, painted, marks, runTasks, runFrame } = setup();
    live.start();
    live.addThinking("hm");
    for (let i = 0; i < 50; i++) live.addText("x");
    expect(tasks).toHaveLength(1);
    expect(frames).toHaveLength(0);
    runTasks();
    expect(painted).toEqual([{ text: "x".repeat(50), thinking: "hm" }]);
    expect(marks).toEqual([]);
    runFrame();
    expect(marks).toEqual([50]);
  });

  it("paints each delivery in its own task while a frame is awaited, and counts them all with that frame", () => {
    const { live, tasks, frames, painted, marks, runTasks, runFrame } = setup();
    live.start();
    live.addText("a");
    runTasks();
    for (const d of ["b", "c", "d"]) {
      live.addText(d);
      expect(tasks).toHaveLength(1);
      runTasks();
    }
    expect(painted.map((p) => p.text)).toEqual(["a", "ab", "abc", "abcd"]);
    expect(frames).toHaveLength(1);
    expect(marks).toEqual([]);
    runFrame();
    expect(marks).toEqual([4]);
  });

  it("counts a delta not yet painted when a frame comes with the frame after its paint", () => {
    const { live, painted, marks, runTasks, runFrame } = setup();
    live.start();
    live.addText("a");
    runTasks();
    live.addText("b");
    runFrame();
    expect(marks).toEqual([1]);
    expect(painted.at(-1)?.text).toBe("a");
    runTasks();
    runFrame();
    expect(painted.at(-1)?.text).toBe("ab");
    expect(marks).toEqual([1, 1]);
  });

  it("paints what waits at the stream's end, and the task asked for earlier paints nothing more", () => {
    const { live, painted, marks, runTasks, runFrame } = setup();
    live.start();
    live.addText("a");
    live.addText("b");
    live.flush();
    expect(painted).toEqual([{ text: "ab", thinking: "" }]);
    runTasks();
    runFrame();
    live.flush();
    expect(painted).toHaveLength(1);
    expect(marks).toEqual([2]);
    // A delta after the flush is still painted of its own.
    live.addText("c");
    runTasks();
    runFrame();
    expect(painted.at(-1)).toEqual({ text: "abc", thinking: "" });
    expect(marks).toEqual([2, 1]);
  });

  it("does not paint the last answer into the next one", () => {
    const { live, painted, runTasks, runFrame } = setup();
    live.start();
    live.addText("old answer");
    live.start();
    runTasks();
    runFrame();
    expect(painted).toEqual([]);
    live.addText("new");
    runTasks();
    expect(painted).toEqual([{ text: "new", thinking: "" }]);
  });
});
