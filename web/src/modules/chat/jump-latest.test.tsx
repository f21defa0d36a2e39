import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeEach, describe, expect, it } from "vitest";
import { live } from "../../state/choices";
import { messages } from "../sessions/model";
import type { Message } from "../sessions/records";
import { JumpLatest } from "./JumpLatest";
import { followTick, scrolledAway } from "./state";

const said: Message = {
  id: "m_0",
  turnId: "t_0",
  role: "user",
  content: "Hello",
  createdAt: "2026-01-05T09:00:00Z",
  timestampMs: 1,
  modelName: "",
  personaName: "",
};

describe("the chip back to the latest message", () => {
  beforeEach(() => {
    document.body.innerHTML = '<div id="r"></div>';
    live.value = null;
  });
  const chip = () => document.querySelector<HTMLButtonElement>(".jump-latest");

  it.each([
    ["scrolled away with no answer coming", true, [said], true],
    ["at the end", false, [said], false],
    ["in an empty conversation", true, [], false],
  ])("shows %s: %s", async (_, away, list, shown) => {
    scrolledAway.value = away;
    messages.value = list;
    await act(async () => render(<JumpLatest />, document.getElementById("r")!));
    expect(chip() !== null).toBe(shown);
  });

  it("brings the list to its end", async () => {
    scrolledAway.value = true;
    messages.value = [said];
    await act(async () => render(<JumpLatest />, document.getElementById("r")!));
    const before = followTick.value;
    await act(async () => chip()!.click());
    expect(followTick.value).toBe(before + 1);
  });
});
