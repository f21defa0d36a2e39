import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { describe, expect, it } from "vitest";
import { en } from "../../i18n/en";
import { th } from "../../i18n/th";
import { KEY_ERRORS, keyError } from "./model";

// The codes as the core lists them, every one its commands can answer.
function coreKeyCodes(): string[] {
  const here = dirname(new URL(import.meta.url).pathname);
  const header = readFileSync(join(here, "../../../../src/services/provider_keys/error_codes.h"), "utf8");
  const list = header.slice(header.indexOf("kKeyErrorCodes[] = {"), header.indexOf("};"));
  return [...list.matchAll(/"([a-z_]+)"/g)].map((m) => m[1]);
}

describe("key errors", () => {
  const cases: Array<[string, RegExp]> = [
    ["max_keys_reached", /at most 4 keys/],
    ["duplicate_key_name", /exists already/],
    ["identifier_contains_colon", /colon/],
    ["key_value_empty", /Paste the key/],
    ["secret_set_failed:No such interface", /keyring could not be used/],
    ["secret_backend_error:Secret Service did not answer within 30 s", /keyring could not be used/],
    ["secret_not_found", /no longer holds this key/],
    ["manifest_rename_failed:No space left on device", /could not be read or written/],
    ["something_new", /did not work/],
  ];
  it.each(cases)("say %s in words", (text, words) => expect(keyError(text)).toMatch(words));

  it("has words in English and Thai for every code the core's key commands answer", () => {
    const codes = coreKeyCodes();
    expect(codes.length).toBeGreaterThan(30);
    const missing = codes.filter((c) => !KEY_ERRORS[c] || !(KEY_ERRORS[c] in en) || !(KEY_ERRORS[c] in th));
    expect(missing).toEqual([]);
  });
});
