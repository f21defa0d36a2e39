import { beforeEach, describe, expect, it } from "vitest";
import { recorded } from "../bridge/fake";
import { notices } from "../state/store";
import { Failure, baseShell, useSignedIn } from "../test-support";
import { externalModel, externalProvider, ragCorpus, ragEnabled, searchProvider } from "../state/choices";
import { webSearchOn } from "../modules/chat/context-choice";
import { enterWorkbench } from "./App";

const detected = recorded("detect_local_ai_runtime#running");
const noDefaults = recorded("provider_defaults_read#none");

describe("the workbench's start", () => {
  beforeEach(() => {
    notices.value = [];
    searchProvider.value = null;
    externalProvider.value = "claude";
    externalModel.value = "claude-sonnet-4-5";
  });

  it("brings back the collection chosen for chat", async () => {
    useSignedIn({ activeCorpusId: "c_contracts_000001", ragEnabledForActiveSession: true });
    baseShell().on("detect_local_ai_runtime", detected).on("provider_defaults_read", noDefaults).install();
    ragCorpus.value = null;
    ragEnabled.value = false;
    await enterWorkbench();
    expect([ragCorpus.value, ragEnabled.value]).toEqual(["c_contracts_000001", true]);
  });

  it.each([
    ["the saved search service and chat provider", { chat: { providerId: "deepseek", modelId: "deepseek-reasoner" }, search: { providerId: "tavily_search" } }, ["tavily_search", "deepseek", "deepseek-reasoner", true]],
    ["no search service when none was saved", {}, [null, "claude", "claude-sonnet-4-5", false]],
  ] as const)("brings back %s", async (_, globalDefault, expected) => {
    useSignedIn();
    baseShell()
      .on("detect_local_ai_runtime", detected)
      .on("provider_defaults_read", { ...noDefaults, globalDefault })
      .install();
    await enterWorkbench();
    expect([searchProvider.value, externalProvider.value, externalModel.value, webSearchOn.value]).toEqual(expected);
    expect(notices.value).toEqual([]);
  });

  it("says so when the saved defaults cannot be read, and searches nowhere", async () => {
    useSignedIn();
    baseShell().on("detect_local_ai_runtime", detected).on("provider_defaults_read", new Failure("defaults_read_failed")).install();
    await enterWorkbench();
    expect(searchProvider.value).toBeNull();
    expect(notices.value.map((n) => n.title)).toEqual(["The default models could not be read."]);
  });
});
