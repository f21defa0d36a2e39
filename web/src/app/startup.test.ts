import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { sendStartCommands } from "../bridge/commands";
import { FakeShell, Failure, recorded, recordedFailure } from "../bridge/fake";
import { savedAsSent, signedInState } from "../test-support";
import { activeModule, notices, phase, saveNow, showModule, state } from "../state/store";
import { intervalsRunning } from "../test-timers";
import { type Started, start as startPage } from "./startup";

// Each test's end stops what its start set going.
const started: Started[] = [];
const start = async (...a: Parameters<typeof startPage>) => {
  const s = await startPage(...a);
  started.push(s);
  return s;
};
afterEach(() => started.splice(0).forEach((s) => s.stop()));

beforeEach(() => {
  localStorage.clear();
  notices.value = [];
  state.value = null;
});

function shell(table: ConstructorParameters<typeof FakeShell>[0]): FakeShell {
  return new FakeShell({
    "plugin:window|set_size": null,
    "plugin:window|set_position": null,
    ...table,
  }).install();
}

const repair = recorded("run_self_healing#first");

describe("start-up", () => {
  it("heals first, then loads the state, then restores the window", async () => {
    const s = signedInState({ windowWidth: 1000, windowHeight: 700, windowX: 10, windowY: 20 });
    const fake = shell({ run_self_healing: recorded("run_self_healing#again"), load_deep_freeze_state: s });
    await (
      await start()
    ).placed;
    expect(fake.commands()).toEqual(["run_self_healing", "load_deep_freeze_state", "plugin:window|set_size", "plugin:window|set_position"]);
    expect(fake.called("plugin:window|set_size")[0].args).toEqual({ label: "main", value: { Logical: { width: 1000, height: 700 } } });
    expect(state.value?.profile.displayName).toBe("Ada");
    expect(notices.value).toEqual([]);
    // A new start asks for the password even when the file says signed in.
    expect(phase.value).toBe("locked");
  });

  it("takes the two first commands sent before it ran, and sends neither again", async () => {
    const fake = shell({ run_self_healing: recorded("run_self_healing#again"), load_deep_freeze_state: signedInState() });
    const sent = sendStartCommands();
    await (
      await start(sent)
    ).healed;
    expect(fake.commands()).toEqual(["run_self_healing", "load_deep_freeze_state"]);
    expect(state.value?.profile.displayName).toBe("Ada");
  });

  const healing: Array<[string, unknown, boolean, string | null]> = [
    ["warnings show a warning", recorded("run_self_healing#tampered"), false, "warning"],
    ["a repair on a later start shows a note", repair, true, "info"],
    ["the first start's new folders are set-up, not a repair", repair, false, null],
    ["a failure is ignored", new Failure("Failed to resolve app data directory: x"), true, null],
  ];
  it.each(healing)("self-healing: %s", async (_, answer, ranBefore, tone) => {
    const s = recorded("load_deep_freeze_state#fresh");
    s.preferences.firstRunLanguageChosen = ranBefore;
    shell({ run_self_healing: answer, load_deep_freeze_state: s });
    await (
      await start()
    ).healed;
    expect(notices.value.map((n) => n.tone)).toEqual(tone ? [tone] : []);
    expect(phase.value).toBe(ranBefore ? "consent" : "language");
  });

  it.each([
    ["a warning", recorded("run_self_healing#tampered"), "warning"],
    ["a repair", repair, "info"],
  ])("draws before self-healing answers and shows %s when it comes", async (_, answer, tone) => {
    let answerHealing: (a: unknown) => void = () => {};
    const held = new Promise((resolve) => (answerHealing = resolve));
    shell({ run_self_healing: () => held, load_deep_freeze_state: signedInState() });
    const { healed } = await start();
    expect(phase.value).toBe("locked");
    expect(notices.value).toEqual([]);
    answerHealing(answer);
    await healed;
    expect(notices.value.map((n) => n.tone)).toEqual([tone]);
  });

  // Self-healing's verdict comes when its check of the day ends, and the
  // window's commands run on the window's own thread: the first screen waits
  // for neither.
  it("draws the first screen from the state read alone, while self-healing and the window's commands go unanswered", async () => {
    const never = () => new Promise(() => {});
    const s = signedInState({ windowWidth: 1000, windowHeight: 700, windowX: 10, windowY: 20 });
    const fake = shell({ run_self_healing: never, load_deep_freeze_state: s, "plugin:window|set_size": never, "plugin:window|set_position": never });
    await start();
    expect(phase.value).toBe("locked");
    expect(state.value?.profile.displayName).toBe("Ada");
    expect(fake.commands()).toEqual(["run_self_healing", "load_deep_freeze_state", "plugin:window|set_size"]);
  });

  it.each([
    ["a profile with a credential skips the chooser and marks it chosen", true, "locked", true],
    ["a first run shows the chooser", false, "language", false],
  ])("language chooser: %s", async (_, credential, shown, chosen) => {
    const s = signedInState({ firstRunLanguageChosen: false });
    s.profile.hasLocalCredential = credential;
    shell({ run_self_healing: repair, load_deep_freeze_state: s, save_deep_freeze_state: savedAsSent });
    await start();
    expect(phase.value).toBe(shown);
    expect(state.value?.preferences.firstRunLanguageChosen).toBe(chosen);
  });

  // A cut settings file: the start says so and where the old file is kept,
  // from the browser-storage copy where there is one, else as a first run.
  it.each([
    ["the browser-storage copy", true, "Ada", "starts from the copy this window kept"],
    ["a first run", false, "", "starts as on a first run"],
  ])("falls back to %s when the core cannot read the state, and says so", async (_, copy, name, words) => {
    if (copy) localStorage.setItem("ormalux.deep-freeze-state", JSON.stringify(signedInState()));
    shell({ run_self_healing: new Failure("x"), load_deep_freeze_state: recordedFailure("load_deep_freeze_state#cut") });
    await start();
    expect(state.value?.profile.displayName ?? "").toBe(name);
    expect(notices.value.map((n) => [n.title, n.body])).toEqual([[expect.stringContaining(words), expect.stringContaining("deep-freeze-state.json.corrupt-")]]);
  });
});

describe("stopping", () => {
  it("ends the window's position poll", async () => {
    shell({ run_self_healing: repair, load_deep_freeze_state: signedInState() });
    const before = intervalsRunning();
    const { placed, stop } = await startPage();
    await placed;
    expect(intervalsRunning()).toBe(before + 1);
    stop();
    expect(intervalsRunning()).toBe(before);
  });
});

describe("the module shown last", () => {
  it.each([
    ["a module of the page", "knowledge", "knowledge"],
    ["the default, which names the first module", "command_center", "chat"],
    ["an id the page does not have", "no_such_module", "chat"],
  ])("is where the page opens: %s", async (_, stored, shown) => {
    activeModule.value = "settings";
    shell({ run_self_healing: repair, load_deep_freeze_state: signedInState({ lastActiveModule: stored }) });
    await start();
    expect(activeModule.value).toBe(shown);
  });

  it("is written with the state on every change", async () => {
    activeModule.value = "chat";
    const fake = shell({ run_self_healing: repair, load_deep_freeze_state: signedInState(), save_deep_freeze_state: savedAsSent });
    await start();
    const written = async () => {
      await saveNow();
      const s = fake.called("save_deep_freeze_state").at(-1)!.args.state as typeof state.value;
      return s?.preferences.lastActiveModule;
    };
    showModule("models");
    expect(await written()).toBe("models");
    showModule("chat");
    expect(await written()).toBe("chat");
  });
});
