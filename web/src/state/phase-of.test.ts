import { describe, expect, it } from "vitest";
import { signedInState } from "../test-support";
import { phaseFor } from "./phase-of";

describe("phaseFor", () => {
  const s = signedInState();
  const cases: Array<[string, ReturnType<typeof signedInState>, boolean, string]> = [
    ["no language yet", { ...s, preferences: { ...s.preferences, firstRunLanguageChosen: false } }, false, "language"],
    ["no consent", { ...s, consent: null }, false, "consent"],
    ["consent of an older version", { ...s, consent: { ...s.consent!, version: "0.9" } }, true, "consent"],
    ["no profile yet", { ...s, profile: { ...s.profile, hasLocalCredential: false } }, true, "profile"],
    ["a profile, not signed in", s, false, "locked"],
    ["signed in", s, true, "workbench"],
  ];
  it.each(cases)("%s", (_, st, signedIn, expected) => {
    expect(phaseFor(st, signedIn)).toBe(expected);
  });
});
