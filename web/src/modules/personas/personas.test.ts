import { describe, expect, it } from "vitest";
import { BridgeError } from "../../bridge/core";
import { notices, reportError } from "../../state/store";
import { setLocale } from "../../i18n/i18n";
import { BUILTINS, EMPTY_OVERRIDES, custom, missingFields, shownPersonaName, overrides, parseOverrides, parsePersonaFile, promptsFor, toFile } from "./model";

describe("persona prompts", () => {
  it("take a built-in's own prompts, with the user's non-empty overrides on top", () => {
    custom.value = [];
    overrides.value = { version: 1, overrides: { builtin_analyst: { answerer: "Be terse.", planner: "  " } } };
    const p = promptsFor("builtin_analyst");
    expect(p.answerer).toBe("Be terse.");
    expect(p.planner).toBe(BUILTINS[1].prompts.planner);
    expect(promptsFor(null)).toEqual(BUILTINS[0].prompts);
  });

  it("read the overrides file, or the empty document when it does not parse", () => {
    expect(parseOverrides('{"version":1,"overrides":{"a":{"answerer":"x"}}}').overrides.a.answerer).toBe("x");
    expect(parseOverrides("{broken")).toEqual(EMPTY_OVERRIDES);
    expect(parseOverrides('{"version":1}')).toEqual(EMPTY_OVERRIDES);
  });

  it("list the persona files but not the overrides file", () => {
    const raw = JSON.stringify({
      id: "p_mine_0000001",
      displayName: "Mine",
      icon: "x",
      colorAccent: "#fff",
      description: null,
      shortDescriptor: null,
      prompts: { answerer: "a", planner: "b", revoicer: "c" },
    });
    expect(parsePersonaFile("/d/p_mine_0000001.json", raw)?.displayName).toBe("Mine");
    expect(parsePersonaFile("/d/builtin-overrides.json", '{"version":1,"overrides":{}}')).toBeNull();
    expect(parsePersonaFile("/d/bad.json", "{")).toBeNull();
  });
});

describe("saving a persona", () => {
  it("sends the optional fields as empty text, and names what is still missing", () => {
    const p = {
      id: "p_mine_0000001",
      displayName: "Mine",
      icon: "x",
      colorAccent: "#fff",
      description: null,
      shortDescriptor: "  ",
      prompts: { answerer: "a", planner: "", revoicer: "" },
      builtin: false,
      path: null,
    };
    expect(toFile(p)).toMatchObject({ description: "", shortDescriptor: "" });
    expect(missingFields(p)).toEqual([]);
    expect(missingFields({ displayName: " ", prompts: { answerer: "", planner: "x", revoicer: "" } })).toEqual(["displayName", "answerer"]);
  });

  it("never shows the core's argument decoder in a notice", () => {
    notices.value = [];
    const decoder = "invalid args `persona` for command `personas_create`: invalid type: null, expected a string";
    reportError("The persona could not be saved", new BridgeError("personas_create", { form: "text", text: decoder }));
    const n = notices.value[0];
    expect(`${n.title} ${n.body ?? ""} ${n.detail ?? ""}`).not.toMatch(/invalid type|personas_create|invalid args/);
    expect(n.body).toMatch(/could not hand this request over/);
    expect(n.detail).toBe("Code: invalid_args");
  });
});

describe("the persona an answer names", () => {
  it("is a built-in's name in the language on screen, the user's own as saved", () => {
    setLocale("th");
    const cases: Array<[{ personaId?: string; personaName: string }, string]> = [
      [{ personaId: "builtin_counsel", personaName: "Counsel" }, "ที่ปรึกษา"],
      // An answer saved before the id was kept, under its English name.
      [{ personaName: "Analyst" }, "นักวิเคราะห์"],
      [{ personaId: "p_mine_0000001", personaName: "Counsel" }, "Counsel"],
    ];
    for (const [m, name] of cases) expect(shownPersonaName(m)).toBe(name);
    setLocale("en");
  });
});
