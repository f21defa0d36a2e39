import { describe, expect, it } from "vitest";
import {
  filterSessions,
  isValidId,
  metaText,
  newId,
  parseMeta,
  placeholderValues,
  placeholdersIn,
  readTranscript,
  restoredWords,
  sortSessions,
  titleFrom,
  ulid,
  type SessionMeta,
} from "./records";

const meta = (id: string, title: string, updatedAt: number): SessionMeta => ({
  id,
  title,
  personaId: null,
  model: null,
  createdAt: 1,
  updatedAt,
  messageCount: 0,
  archived: false,
  archivedAt: null,
  engineChoice: "local",
  externalSelection: null,
  searchSelection: null,
});

describe("session ids", () => {
  it("are 12 to 48 characters of [a-z0-9_], as the core requires", () => {
    for (let i = 0; i < 50; i++) expect(isValidId(newId("s"))).toBe(true);
    expect(["short", "x".repeat(49), "Upper_case_id1", "with-hyphen-12", "dots..dots..x"].map(isValidId)).toEqual([false, false, false, false, false]);
  });

  it("ULIDs are 26 Crockford characters that sort by time", () => {
    const a = ulid(1000);
    const b = ulid(2000);
    expect(a).toMatch(/^[0-9A-HJKMNP-TV-Z]{26}$/);
    expect(a < b).toBe(true);
  });
});

describe("session lists", () => {
  it("sort newest first with a stable tie-break, and filter on the title", () => {
    const list = [meta("s_a_000000001", "Beta", 5), meta("s_b_000000002", "Alpha", 5), meta("s_c_000000003", "Gamma", 9)];
    expect(sortSessions(list).map((s) => s.title)).toEqual(["Gamma", "Alpha", "Beta"]);
    expect(filterSessions(list, "  al ").map((s) => s.title)).toEqual(["Alpha"]);
    expect(filterSessions(list, "")).toHaveLength(3);
  });

  it("read back what they wrote, and survive a meta file that is not ours", () => {
    const m = meta("s_a_000000001", "Plan", 7);
    expect(parseMeta(m.id, metaText(m))).toEqual(m);
    expect(Object.keys(JSON.parse(metaText(m)))).toEqual([
      "id",
      "title",
      "personaId",
      "model",
      "createdAt",
      "updatedAt",
      "messageCount",
      "archived",
      "archivedAt",
      "engineChoice",
      "externalSelection",
      "searchSelection",
    ]);
    expect(parseMeta("s_x_000000009", "not json")).toBeNull();
    expect(parseMeta("s_x_000000009", '{"title":3}')?.title).toBe("");
  });

  it("keep the versions chosen, written only when there are some, and read what they can of them", () => {
    const m = { ...meta("s_a_000000001", "Plan", 7), chosenVersions: { t_first_0001: { turnId: "t_first_0001", of: 3 } } };
    expect(parseMeta(m.id, metaText(m))).toEqual(m);
    expect(JSON.parse(metaText({ ...m, chosenVersions: {} }))).not.toHaveProperty("chosenVersions");
    const odd = JSON.stringify({ ...m, chosenVersions: { a: { turnId: 4, of: 2 }, b: null, c: { turnId: "t_c", of: 2 } } });
    expect(parseMeta(m.id, odd)?.chosenVersions).toEqual({ c: { turnId: "t_c", of: 2 } });
  });
});

describe("titles and placeholders", () => {
  it("make a title from the first words, cut at a word", () => {
    expect(titleFrom("  Hello   there\nfriend ")).toBe("Hello there friend");
    expect(titleFrom("word ".repeat(30), 20)).toBe("word word word word…");
    expect(titleFrom("Please write to [EMAIL_02] or call [PHONE_NUMBER_01]")).toBe("Please write to [email] or call [phone number]");
  });

  it("list each placeholder once with its kind, and nothing else in brackets", () => {
    expect(placeholdersIn("Mail [EMAIL_01] and [PHONE_NUMBER_02], again [EMAIL_01]; not [note] or [A_b]")).toEqual([
      { placeholder: "[EMAIL_01]", category: "EMAIL" },
      { placeholder: "[PHONE_NUMBER_02]", category: "PHONE_NUMBER" },
    ]);
  });
});

describe("the originals behind placeholders", () => {
  const cases: Array<[string, string, string, Record<string, string> | null]> = [
    ["one value", "Mail [EMAIL_01] today", "Mail ada@example.com today", { "[EMAIL_01]": "ada@example.com" }],
    ["a value with spaces, held by the text after it", "Call [PERSON_01] now", "Call Ada King Lovelace now", { "[PERSON_01]": "Ada King Lovelace" }],
    [
      "a repeated placeholder stands for one value",
      "[PERSON_01] met [PERSON_02]; [PERSON_01] left",
      "Ada met Bob; Ada left",
      { "[PERSON_01]": "Ada", "[PERSON_02]": "Bob" },
    ],
    ["a placeholder kept as it was", "See [CARD_01].", "See [CARD_01].", { "[CARD_01]": "[CARD_01]" }],
    ["regex characters in the text around it", "Cost (USD) *[AMOUNT_01]* ok?", "Cost (USD) *12.50* ok?", { "[AMOUNT_01]": "12.50" }],
    ["texts that do not line up", "Mail [EMAIL_01] today", "Something else entirely", null],
  ];
  it.each(cases)("%s", (_, clean, shown, want) => {
    const got = placeholderValues(clean, shown);
    expect(got === null ? null : Object.fromEntries(got)).toEqual(want);
  });

  it("names the words an answer got back, not the placeholders it kept", () => {
    expect(restoredWords({ cleanText: "Write to [EMAIL_01] about [CARD_01]", content: "Write to ada@example.com about [CARD_01]" })).toEqual([
      "ada@example.com",
    ]);
    expect(restoredWords({ cleanText: "plain", content: "plain" })).toEqual([]);
    expect(restoredWords({ content: "no clean text" })).toEqual([]);
  });
});

describe("a transcript with cut lines", () => {
  const line = (turnId: string, role: "user" | "assistant", content: string) =>
    JSON.stringify({ id: `m_${turnId}_${role}`, turnId, role, content, createdAt: "", timestampMs: 1, modelName: "", personaName: "" });
  const cut = (fromTurnId: string) => JSON.stringify({ kind: "cut", fromTurnId, at: 5 });
  it("an older page wrote: every message comes back, the marks and unreadable lines are passed over", () => {
    const lines = [
      line("t1", "user", "a"),
      line("t1", "assistant", "A"),
      line("t2", "user", "b"),
      line("t2", "assistant", "B"),
      line("t3", "user", "c"),
      cut("t2"),
      line("t4", "user", "b2"),
      line("t4", "assistant", "B2"),
      cut("t_gone"),
      "not json",
    ];
    expect(readTranscript(lines).map((m) => m.content)).toEqual(["a", "A", "b", "B", "c", "b2", "B2"]);
  });
});
