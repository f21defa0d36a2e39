import { beforeEach, describe, expect, it } from "vitest";
import type { ScrubResult } from "../../bridge/types";
import { notices } from "../../state/store";
import { noteHeldValues } from "./held-values";

const result = (heldForRun: boolean) => ({ cleanText: "x", heldForRun }) as ScrubResult;

describe("values held for the run", () => {
  beforeEach(() => {
    notices.value = [];
  });

  it("says once per chat that what the filter found is not remembered after a restart", () => {
    noteHeldValues(result(false), "chat_a");
    expect(notices.value).toHaveLength(0);
    noteHeldValues(result(true), "chat_a");
    noteHeldValues(result(true), "chat_a");
    expect(notices.value.map((n) => n.title)).toEqual(["These values will not be remembered after a restart"]);
    noteHeldValues(result(true), "chat_b");
    expect(notices.value).toHaveLength(2);
    expect(notices.value[0]?.tone).toBe("warning");
  });
});
