import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeEach, describe, expect, it } from "vitest";
import { chosenAttempts, messages, shown } from "../sessions/model";
import { type Message, attemptsOf, shownMessages } from "../sessions/records";
import { Versions } from "./versions";

const msg = (turnId: string, role: "user" | "assistant", content: string, redoOf?: string): Message => ({
  id: `${turnId}-${role}`,
  turnId,
  role,
  content,
  createdAt: "2026-01-05T09:00:00Z",
  timestampMs: 1,
  modelName: "alpha:7b",
  personaName: "",
  ...(redoOf ? { redoOf } : {}),
});

const refused = (turnId: string): Message => ({
  ...msg(turnId, "assistant", ""),
  error: { message: "Claude did not accept the key", code: "unauthorized" },
});

// A question asked three times (Regenerate, Retry), with another question
// between its first attempt and its redos, and an edited question after.
const chat: Message[] = [
  msg("t1", "user", "Plan the week"),
  msg("t1", "assistant", "Plan A"),
  msg("t2", "user", "And the weekend?"),
  msg("t2", "assistant", "Rest"),
  msg("t3", "user", "Plan the week", "t1"),
  msg("t3", "assistant", "Plan B"),
  msg("t4", "user", "Plan the week", "t1"),
  msg("t4", "assistant", "Plan C"),
  msg("t5", "user", "Plan the month"),
  msg("t5", "assistant", "Plan M"),
];
const ids = (list: Message[]) => list.map((m) => m.id);

describe("a turn asked again", () => {
  it("is a group of its attempts, first to last", () => {
    expect([...attemptsOf(chat)]).toEqual([
      ["t1", ["t1", "t3", "t4"]],
      ["t2", ["t2"]],
      ["t5", ["t5"]],
    ]);
  });

  it.each([
    ["the latest attempt, with no choice made", {}, ["t2-user", "t2-assistant", "t4-user", "t4-assistant", "t5-user", "t5-assistant"]],
    ["the attempt gone back to", { t1: { turnId: "t1", of: 3 } }, ["t2-user", "t2-assistant", "t1-user", "t1-assistant", "t5-user", "t5-assistant"]],
    [
      "the latest again once a newer attempt came",
      { t1: { turnId: "t1", of: 2 } },
      ["t2-user", "t2-assistant", "t4-user", "t4-assistant", "t5-user", "t5-assistant"],
    ],
  ])("shows its question once, with %s", (_, chosen, expected) => {
    expect(ids(shownMessages(chat, chosen))).toEqual(expected);
  });

  // A failed attempt is no version: Retry after "Claude did not accept the
  // key" reads as one answer, and a turn that only failed shows its latest
  // reason once.
  it.each([
    ["answered on the second attempt", msg("t2", "assistant", "Good answer")],
    ["failed twice", refused("t2")],
  ])("leaves failed attempts out of its versions when %s", (_, second) => {
    const list = [msg("a", "user", "Hello"), refused("a"), msg("t2", "user", "Hello", "a"), second];
    expect(ids(shownMessages(list, {}))).toEqual(["t2-user", "t2-assistant"]);
    expect([...attemptsOf(list)]).toEqual([["a", ["t2"]]]);
  });

  it("leaves a chat without redos as it is", () => {
    const plain = chat.slice(0, 4);
    expect(ids(shownMessages(plain, {}))).toEqual(ids(plain));
  });
});

describe("the versions of an answer", () => {
  beforeEach(() => {
    document.body.innerHTML = '<div id="r"></div>';
    chosenAttempts.value = {};
    messages.value = chat;
  });
  const pager = async (turnId: string) => {
    await act(async () => render(<Versions m={shown.value.find((m) => m.turnId === turnId && m.role === "assistant")!} />, document.getElementById("r")!));
    const [previous, next] = [...document.querySelectorAll<HTMLButtonElement>(".versions button")];
    return { at: document.querySelector(".versions-at")?.textContent, previous, next };
  };

  it("say which of how many is shown, and step between them", async () => {
    let p = await pager("t4");
    expect([p.at, p.previous.disabled, p.next.disabled]).toEqual(["3 / 3", false, true]);
    await act(async () => p.previous.click());
    expect(shown.value.find((m) => m.role === "assistant" && m.content.startsWith("Plan "))?.content).toBe("Plan B");
    p = await pager("t3");
    expect(p.at).toBe("2 / 3");
    await act(async () => p.previous.click());
    p = await pager("t1");
    expect([p.at, p.previous.disabled, p.next.disabled]).toEqual(["1 / 3", true, false]);
    // What is stored is every attempt, untouched.
    expect(ids(messages.value)).toEqual(ids(chat));
  });

  // The version shown is drawn anew: the focus goes to the same control
  // under it, or to the other one where the pressed one is now disabled.
  it.each([
    ["stays on Previous", "t4", "previous", "previous"],
    ["moves to Next at the first version", "t3", "previous", "next"],
    ["stays on Next", "t1", "next", "next"],
  ] as const)("after a step the focus %s", async (_, turnId, pressed, focused) => {
    if (turnId !== "t4") chosenAttempts.value = { t1: { turnId, of: 3 } };
    const p = await pager(turnId);
    (pressed === "previous" ? p.previous : p.next).focus();
    await act(async () => (pressed === "previous" ? p.previous : p.next).click());
    const turn = chosenAttempts.value.t1.turnId;
    await pager(turn);
    await act(async () => new Promise<void>((r) => setTimeout(r, 0)));
    expect(document.activeElement?.getAttribute("data-step")).toBe(focused);
  });

  it("are not shown for an answer asked once", async () => {
    const p = await pager("t2");
    expect(p.at).toBeUndefined();
  });
});
