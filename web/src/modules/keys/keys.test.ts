import { describe, expect, it } from "vitest";
import { keyError } from "./model";

describe("key errors", () => {
  const cases: Array<[string, RegExp]> = [
    ["max_keys_reached", /at most 4 keys/],
    ["duplicate_key_name", /exists already/],
    ["identifier_contains_colon", /colon/],
    ["key_value_empty", /Paste the key/],
    ["secret_set_failed:No such interface", /did not work/],
  ];
  it.each(cases)("say %s in words", (text, words) => expect(keyError(text)).toMatch(words));
});
