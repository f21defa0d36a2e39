import { describe, expect, it } from "vitest";
import { recorded } from "../bridge/fake";
import { baseShell, useSignedIn } from "../test-support";
import { ragCorpus, ragEnabled } from "../state/choices";
import { currentId } from "../modules/sessions/model";
import { activeModule, phase } from "../state/store";
import { enterWorkbench, workbenchShortcut } from "./App";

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
