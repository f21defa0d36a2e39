import { describe, expect, it } from "vitest";
import { BridgeError } from "../bridge/core";
import { errorCode, errorDetail, errorWords } from "./errors";

const text = (s: string) => new BridgeError("x", { form: "text", text: s });

describe("the page's error table", () => {
  const cases: Array<[string, unknown, string, RegExp | null, string]> = [
    // case, failure, code, words, detail line
    [
      "the argument decoder",
      text("invalid args `persona` for command `personas_create`: invalid type: null, expected a string"),
      "invalid_args",
      /could not hand this request over/,
      "Code: invalid_args",
    ],
    ["a missing key", text("command personas_create missing required key persona"), "invalid_args", /could not hand/, "Code: invalid_args"],
    ["a command this build lacks", text("Command nope not found"), "not_available", /not available/, "Code: not_available"],
    ["a coded record", new BridgeError("x", { form: "code", code: "network", msg: "dns failed" }), "network", /connection failed/, "Code: network: dns failed"],
    ["a text the table does not know", text("rag_db_error: disk I/O error"), "rag_db_error", null, "Code: rag_db_error: disk I/O error"],
    ["not a bridge error at all", new Error("boom"), "error", null, "Code: boom"],
  ];
  it.each(cases)("%s", (_, e, code, words, detail) => {
    expect(errorCode(e)).toBe(code);
    if (words) expect(errorWords(e)).toMatch(words);
    else expect(errorWords(e)).toBeNull();
    expect(errorDetail(e)).toBe(detail);
  });
});
