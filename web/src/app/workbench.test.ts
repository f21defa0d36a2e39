import { beforeEach, describe, expect, it } from "vitest";
import { recorded } from "../bridge/fake";
import { activeModule, notices, phase } from "../state/store";
import { Failure, baseShell, useSignedIn } from "../test-support";
import { externalModel, externalProvider, ragCorpus, ragEnabled, searchProvider } from "../state/choices";
import { webSearchOn } from "../modules/chat/context-choice";
import { currentId } from "../modules/sessions/model";
import { enterWorkbench, workbenchShortcut } from "./App";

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
    [
      "the saved search service and chat provider",
      { chat: { providerId: "deepseek", modelId: "deepseek-reasoner" }, search: { providerId: "tavily_search" } },
      ["tavily_search", "deepseek", "deepseek-reasoner", true],
    ],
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

describe("the workbench's keys", () => {
  const press = (key: string, on: Element) => {
    const e = new KeyboardEvent("keydown", { key, ctrlKey: true, bubbles: true, cancelable: true });
    on.dispatchEvent(e);
    workbenchShortcut(e);
    return e.defaultPrevented;
  };
  const cases: Array<[string, string]> = [
    ["Ctrl+N", "n"],
    ["Ctrl+K", "k"],
  ];
  it.each(cases)("%s inside a dialog leaves the dialog, the module and the chat as they were", (_, key) => {
    phase.value = "workbench";
    activeModule.value = "keys";
    currentId.value = "s_open";
    document.body.innerHTML = `<div class="modal" role="dialog" aria-modal="true"><input value="typed"></div>`;
    expect(press(key, document.querySelector("input")!)).toBe(false);
    expect([activeModule.value, currentId.value]).toEqual(["keys", "s_open"]);
  });

  it("Ctrl+N without a dialog opens a new chat", () => {
    phase.value = "workbench";
    activeModule.value = "keys";
    currentId.value = "s_open";
    document.body.innerHTML = "<main></main>";
    expect(press("n", document.querySelector("main")!)).toBe(true);
    expect([activeModule.value, currentId.value]).toEqual(["chat", null]);
  });
});
