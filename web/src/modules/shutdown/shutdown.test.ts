import { describe, expect, it } from "vitest";
import { FakeShell, Failure, recorded, recordedEvents } from "../../bridge/fake";
import { MIN_VIEW_MS, runShutdown, shutdown } from "./model";

describe("the shutdown view", () => {
  it("lists the stages, shows the outcome and closes no sooner than 1.5 s after the start", async () => {
    const fake = new FakeShell().install();
    // The core's own stages, and a later one it sends when a sidecar runs.
    const [unloading] = recordedEvents("app_shutdown_safely");
    fake.on("app_shutdown_safely", () => {
      for (const e of recordedEvents("app_shutdown_safely")) fake.emit(e.event, e.payload);
      fake.emit(unloading.event, { ...unloading.payload, stage: "1-cooperative" });
      return recorded("app_shutdown_safely");
    });
    let clock = 0;
    let closedAt = -1;
    const started = Date.now();
    const outcome = await runShutdown(
      async () => (closedAt = Date.now() - started),
      () => clock,
    );
    expect(outcome).toBe("clean");
    expect(shutdown.value?.stages.map((s) => s.stage)).toEqual(["0-ollama-unload", "1-cooperative"]);
    expect(closedAt).toBeGreaterThanOrEqual(MIN_VIEW_MS - 20);
    clock = 0;
  });

  it("shows a stage the core reports starting and then done once, with its result", async () => {
    const fake = new FakeShell().install();
    fake.on("app_shutdown_safely", () => {
      for (const e of recordedEvents("app_shutdown_safely")) fake.emit(e.event, e.payload);
      return recorded("app_shutdown_safely");
    });
    let t = 0;
    await runShutdown(
      async () => undefined,
      () => (t += 2000),
    );
    expect(shutdown.value?.stages).toEqual([recordedEvents("app_shutdown_safely").at(-1)?.payload]);
  });

  it("shows cascade_error when the call fails, and still closes", async () => {
    new FakeShell({ app_shutdown_safely: new Failure("sidecar mutex poisoned") }).install();
    let closed = false;
    let t = 0;
    const outcome = await runShutdown(
      async () => (closed = true),
      () => (t += 2000),
    );
    expect(outcome).toBe("cascade_error");
    expect(shutdown.value?.outcome).toBe("cascade_error");
    expect(closed).toBe(true);
  });
});
