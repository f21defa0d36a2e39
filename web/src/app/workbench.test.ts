import { beforeEach, describe, expect, it } from "vitest";
import { recorded } from "../bridge/fake";
import { activeModule, notices, phase } from "../state/store";
import { Failure, baseShell, useSignedIn } from "../test-support";
import { externalModel, externalProvider, ragCorpus, ragEnabled, searchProvider } from "../state/choices";
import { webSearchOn } from "../modules/chat/context-choice";
import { activeList, currentId, messages, newChat, openSession } from "../modules/sessions/model";
import { sendTurn } from "../modules/chat/turn";
import { route } from "../modules/chat/state";
import { localModel, runtimeStatus } from "../state/choices";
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

// The workbench takes clicks while its loads run: what the user chose then
// is never undone by a load that ends later.
describe("a choice made while the workbench loads", () => {
  const LAST = "s_mj8k2x1a_launchplan0001";
  const OTHER = "s_mj8k2x1a_otherchat0002";
  // A shell whose runtime check answers only when `release` is called, with
  // the last chat and one other listed.
  function slowStart() {
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    const other = JSON.parse(recorded("sessions_list_active#one")[0].metaRaw as string) as Record<string, unknown>;
    const listed = [...recorded("sessions_list_active#one"), { id: OTHER, metaRaw: JSON.stringify({ ...other, id: OTHER, title: "Other" }) }];
    const fake = baseShell()
      .on("sessions_list_active", listed)
      .on("sessions_load", recorded("sessions_load"))
      .on("provider_defaults_read", noDefaults)
      .on("detect_local_ai_runtime", async () => (await held, detected))
      .install();
    useSignedIn({ activeSessionId: LAST });
    currentId.value = null;
    messages.value = [];
    activeList.value = [];
    return { fake, release, entering: enterWorkbench() };
  }
  const loaded = (fake: ReturnType<typeof slowStart>["fake"]) => fake.called("sessions_load").map((c) => c.args.id);

  it("New chat pressed meanwhile stays a new chat", async () => {
    const { fake, release, entering } = slowStart();
    newChat();
    release();
    await entering;
    expect(currentId.value).toBeNull();
    expect(messages.value).toEqual([]);
    expect(loaded(fake)).toEqual([]);
  });

  it("another chat opened meanwhile stays open", async () => {
    const { fake, release, entering } = slowStart();
    await new Promise((r) => setTimeout(r, 0));
    await openSession(OTHER);
    release();
    await entering;
    expect(currentId.value).toBe(OTHER);
    expect(loaded(fake)).toEqual([OTHER]);
  });

  it("a chat begun meanwhile keeps its question alone and stays listed", async () => {
    const { fake, release, entering } = slowStart();
    route.value = "local";
    localModel.value = "alpha:7b";
    runtimeStatus.value = "detected";
    fake.on("privacy_filter_scrub", (a) => ({ ...recorded("privacy_filter_scrub"), cleanText: (a.request as { text: string }).text }));
    fake.on("start_inference_stream", () => {
      queueMicrotask(() => release());
      return new Promise(() => undefined);
    });
    void sendTurn("What is the capital of Peru?");
    await entering;
    const made = currentId.value;
    expect(made).not.toBe(LAST);
    expect(activeList.value.map((m) => m.id)).toContain(made);
    expect(messages.value.map((m) => m.content)).toEqual(["What is the capital of Peru?", ""]);
    expect(loaded(fake)).toEqual([]);
  });

  it("with no choice made, the last chat opens", async () => {
    const { fake, release, entering } = slowStart();
    release();
    await entering;
    expect(currentId.value).toBe(LAST);
    expect(loaded(fake)).toEqual([LAST]);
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
