import { afterEach, describe, expect, it, vi } from "vitest";
import { recorded, settle } from "../../bridge/fake";
import { baseShell, useSignedIn } from "../../test-support";
import { detectRuntime, RUNTIME_RECHECK_MS, runtimeAnswered, watchRuntime } from "./runtime";
import { localModels, runtimeStatus } from "../../state/choices";

const detected = recorded("detect_local_ai_runtime#running");

afterEach(() => vi.useRealTimers());

describe("the runtime's status", () => {
  it("is asked again after a local call answered while it said not running, and not while it says running", async () => {
    useSignedIn();
    const fake = baseShell().on("detect_local_ai_runtime", detected).install();
    runtimeStatus.value = "unreachable";
    runtimeAnswered();
    await settle();
    expect(runtimeStatus.value).toBe("detected");
    expect(localModels.value).toEqual(["alpha:7b"]);
    runtimeAnswered();
    await settle();
    expect(fake.called("detect_local_ai_runtime")).toHaveLength(1);
  });

  it("is asked every 30 s while it says not running", async () => {
    vi.useFakeTimers();
    useSignedIn();
    const fake = baseShell().on("detect_local_ai_runtime", recorded("detect_local_ai_runtime#missing")).install();
    await detectRuntime();
    const stop = watchRuntime();
    await vi.advanceTimersByTimeAsync(RUNTIME_RECHECK_MS * 2);
    expect(fake.called("detect_local_ai_runtime")).toHaveLength(3);
    fake.on("detect_local_ai_runtime", detected);
    await vi.advanceTimersByTimeAsync(RUNTIME_RECHECK_MS);
    expect(runtimeStatus.value).toBe("detected");
    await vi.advanceTimersByTimeAsync(RUNTIME_RECHECK_MS * 3);
    expect(fake.called("detect_local_ai_runtime")).toHaveLength(4);
    stop();
  });
});
