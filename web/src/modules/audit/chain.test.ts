import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { FakeShell, recorded } from "../../bridge/fake";
import type { AuditLine } from "../../bridge/types";
import { locale } from "../../i18n/i18n";
import { breakText } from "./AuditView";
import { checkChain } from "./model";
import { eventSentence } from "./events";
import { readTodayInOrder } from "./chain";

const GENESIS = "0".repeat(64);
const h = (s: string) => createHash("sha256").update(s).digest("hex");

// A day's chain sealed the way the core seals it, with Node's SHA-256 as the oracle.
function sealed(events: Array<{ type: string; ms: number; previous?: string }>): AuditLine[] {
  const out: AuditLine[] = [];
  for (const e of events) {
    const l = {
      schemaVersion: 1,
      eventType: e.type,
      timestampMs: e.ms,
      deviceHash: h("device"),
      authenticatorHash: h("p1"),
      activeModelHash: h("model:none"),
      routeModelHash: h("route:local"),
      timestampHash: h(String(e.ms)),
      payloadHash: h("{}"),
      previousHash: e.previous ?? out[out.length - 1]?.sealHash ?? GENESIS,
      riskTier: "low",
      approved: true,
      sealHash: "",
    };
    const fields = [l.deviceHash, l.authenticatorHash, l.activeModelHash, l.routeModelHash, l.timestampHash, l.payloadHash, l.previousHash, l.eventType];
    l.sealHash = h(fields.join("|||"));
    out.push(l);
  }
  return out;
}

// The chain reader of the core: newest first, a stable sort, strictly older
// than beforeTimestampMs, at most `limit`.
function reader(file: AuditLine[], verified: boolean): FakeShell {
  return new FakeShell({
    verify_audit_vault: verified,
    seal_audit_event: recorded("seal_audit_event"),
    audit_vault_read_tail: (a: Record<string, unknown>) => {
      const before = a.beforeTimestampMs as number | null;
      return [...file]
        .sort((x, y) => y.timestampMs - x.timestampMs)
        .filter((l) => before === null || l.timestampMs < before)
        .slice(0, a.limit as number);
    },
  }).install();
}

const day = (n: number) =>
  sealed(Array.from({ length: n }, (_, i) => ({ type: i % 2 ? "audit.session.created" : "audit.auth.login_success", ms: 1000 + i * 10 })));

describe("the chain check's report", () => {
  const cases: Array<{ name: string; file: () => AuditLine[]; verified: boolean; records: number; expected: unknown }> = [
    { name: "an intact day counts its records", file: () => day(63), verified: true, records: 63, expected: null },
    {
      name: "a record edited after its seal is named",
      file: () => day(5).map((l, i) => (i === 2 ? { ...l, eventType: "audit.session.deleted" } : l)),
      verified: false,
      records: 5,
      expected: { kind: "seal", position: 3 },
    },
    {
      name: "a removed record names the one after it, which no longer links",
      file: () => day(5).filter((_, i) => i !== 1),
      verified: false,
      records: 4,
      expected: { kind: "link", position: 2 },
    },
    { name: "records removed from the end leave every link whole", file: () => day(5).slice(0, 3), verified: false, records: 3, expected: { kind: "end" } },
    {
      name: "a tamper event sealed from the genesis value starts a new run, not a break",
      file: () => {
        const first = day(3);
        const restart = sealed([{ type: "audit.vault.tamper_detected", ms: 2000, previous: GENESIS }])[0];
        const tail = sealed([{ type: "audit.session.created", ms: 3000, previous: restart.sealHash }])[0];
        return [...first.slice(0, 2), { ...first[2], payloadHash: h("edited") }, restart, tail];
      },
      verified: false,
      records: 5,
      expected: { kind: "seal", position: 3 },
    },
  ];
  it.each(cases)("$name", async ({ file, verified, records, expected }) => {
    reader(file(), verified);
    const r = await checkChain();
    expect(r?.verified).toBe(verified);
    expect(r?.records).toBe(records);
    if (expected === null) expect(r?.firstBreak).toBeNull();
    else expect(r?.firstBreak).toMatchObject(expected as object);
  });

  it("reads a day longer than one answer in file order, a millisecond cut at a page's edge included", async () => {
    // Seven lines share each millisecond, so the reader's pages of 1000 cut groups.
    const file = sealed(Array.from({ length: 2503 }, (_, i) => ({ type: "audit.inference.started", ms: 5000 + Math.floor(i / 7) })));
    reader(file, true);
    expect((await readTodayInOrder()).map((l) => l.sealHash)).toEqual(file.map((l) => l.sealHash));
  });

  it("keeps the verdict when the lines cannot be read back", async () => {
    new FakeShell({ verify_audit_vault: true }).install();
    expect(await checkChain()).toEqual({ verified: true, records: null, firstBreak: null });
  });
});

describe("audit events", () => {
  it("read as sentences in the language on screen; an unknown one as its identifier", () => {
    locale.value = "en";
    expect(eventSentence("audit.session.created")).toBe("A chat was created");
    expect(eventSentence("audit.ai_runtime.model_pull_completed")).toBe("A model download finished");
    expect(eventSentence("audit.something.new")).toBe("audit.something.new");
    locale.value = "th";
    expect(eventSentence("audit.session.created")).toBe("สร้างแชต");
    locale.value = "en";
  });

  it("name the failing record by its sentence and position", () => {
    locale.value = "en";
    const [line] = sealed([{ type: "audit.auth.login_success", ms: Date.parse("2026-12-16T10:32:00Z") }]);
    const text = breakText({ kind: "seal", position: 12, line }, 63);
    expect(text).toContain("record 12 of 63");
    expect(text).toContain("“You signed in”");
    expect(text).toContain("changed after it was sealed");
  });
});
