import { afterEach, describe, expect, it, vi } from "vitest";
import { recorded, settle } from "../../bridge/fake";
import { baseShell, useSignedIn } from "../../test-support";
import { detectRuntime } from "../models/model";
import { activeList, currentId } from "../sessions/model";
import { parseMeta } from "../sessions/records";
import { RUNTIME_RECHECK_MS, runtimeAnswered, watchRuntime } from "./runtime";
import { localModel, localModels, runtimeStatus } from "../../state/choices";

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

  // The recorded runtime with a second model beside its first.
  const twoModels = { ...detected, models: [...detected.models, { ...detected.models[0], name: "beta:3b", model: "beta:3b" }] };
  const localChat = parseMeta("s_local_chat_0001", JSON.stringify({ title: "Notes", model: "beta:3b", engineChoice: "local", createdAt: 1 }))!;

  it.each([
    // name, chosen last, open chat, the model on screen before the outage, picked
    ["the first model, with nothing chosen", null, null, "", "alpha:7b"],
    ["the model chosen last", "beta:3b", null, "", "beta:3b"],
    ["the open chat's own model before the one chosen last", "alpha:7b", localChat, "", "beta:3b"],
    ["the model on screen, kept through the outage", "alpha:7b", null, "beta:3b", "beta:3b"],
  ])("picks the chat's model again when it returns after an outage: %s", async (_, chosen, chat, before, picked) => {
    useSignedIn({ selectedLocalModel: chosen });
    activeList.value = chat ? [chat] : [];
    currentId.value = chat?.id ?? null;
    const fake = baseShell().on("detect_local_ai_runtime", recorded("detect_local_ai_runtime#missing")).install();
    localModel.value = before;
    await detectRuntime();
    expect(localModel.value).toBe(before);
    fake.on("detect_local_ai_runtime", twoModels);
    await detectRuntime();
    expect([runtimeStatus.value, localModel.value]).toEqual(["detected", picked]);
    currentId.value = null;
    activeList.value = [];
  });
});
