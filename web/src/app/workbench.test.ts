import { describe, expect, it } from "vitest";
import { recorded } from "../bridge/fake";
import { baseShell, useSignedIn } from "../test-support";
import { ragCorpus, ragEnabled } from "../state/choices";
import { enterWorkbench } from "./App";

const detected = recorded("detect_local_ai_runtime#running");

describe("the workbench's start", () => {
  it("brings back the collection chosen for chat", async () => {
    useSignedIn({ activeCorpusId: "c_contracts_000001", ragEnabledForActiveSession: true });
    baseShell().on("detect_local_ai_runtime", detected).install();
    ragCorpus.value = null;
    ragEnabled.value = false;
    await enterWorkbench();
    expect([ragCorpus.value, ragEnabled.value]).toEqual(["c_contracts_000001", true]);
  });
});
