import { describe, expect, it } from "vitest";
import { intervalsRunning, named } from "./test-timers";

describe("a test's timers", () => {
  it("leaves an interval running at its end", () => {
    setInterval(() => {}, 60_000);
    expect(intervalsRunning()).toBe(1);
  });

  it("finds it stopped in the next test", () => {
    expect(intervalsRunning()).toBe(0);
  });

  it("names the test that set a timer whose callback fails", () => {
    const late = named(() => {
      throw new ReferenceError("window is not defined");
    }, "the geometry test") as () => void;
    expect(late).toThrow('a timer set by "the geometry test" failed: window is not defined');
  });
});
