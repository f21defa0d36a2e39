import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FakeShell, recorded, recordedFailure, settle } from "../../bridge/fake";
import { notices } from "../../state/store";
import { setLocale } from "../../i18n/i18n";
import { eventSentence, turnRoute } from "./events";
import { monthKey, parseLogLine, runExport, verifyChain } from "./model";

beforeEach(() => (notices.value = []));

describe("the chain check", () => {
  it("seals a high-risk, unapproved tamper event when the chain does not verify", async () => {
    const fake = new FakeShell({ verify_audit_vault: recorded("verify_audit_vault#tampered"), seal_audit_event: recorded("seal_audit_event") }).install();
    expect(await verifyChain()).toBe(false);
    const req = fake.called("seal_audit_event")[0].args.request as Record<string, unknown>;
    expect(req).toMatchObject({ eventType: "audit.vault.tamper_detected", riskTier: "high", approved: false });
    expect(req.payloadHash).toMatch(/^[0-9a-f]{64}$/);
  });

  it("seals nothing for an intact chain", async () => {
    const fake = new FakeShell({ verify_audit_vault: recorded("verify_audit_vault") }).install();
    expect(await verifyChain()).toBe(true);
    expect(fake.called("seal_audit_event")).toHaveLength(0);
  });
});

describe("vault exports", () => {
  it("stay silent when the user cancels the dialog", async () => {
    new FakeShell({ export_vault_zip: recordedFailure("export_vault_zip#cancelled") }).install();
    await runExport("monthZip", "2026-01");
    expect(notices.value).toEqual([]);
  });

  it("read the snake_case counts of each answer", async () => {
    const fake = new FakeShell({
      export_audit_vault_pdf: { ...recorded("export_audit_vault_pdf"), entry_count: 7, dest_path: "/t/a.pdf" },
      export_audit_vault_batch_pdf: { ...recorded("export_audit_vault_batch_pdf"), entry_count: 30, day_count: 4, dest_path: "/t/b.pdf" },
      export_vault_zip: { ...recorded("export_vault_zip"), vault_a_entries: 30, vault_b_entries: 12, day_count: 4, dest_path: "/t/c.zip" },
    }).install();
    await runExport("today", "2026-01");
    await runExport("monthPdf", "2026-01");
    await runExport("monthZip", "2026-01");
    expect(notices.value.map((n) => n.title)).toEqual([
      "Exported 7 records of today",
      "Exported 4 days, 30 records",
      "Exported 4 days: 30 audit records, 12 interactions",
    ]);
    expect(fake.called("export_vault_zip")[0].args).toEqual({ monthKey: "2026-01" });
    // Each success has a way to its file: its folder, asked for by the file's path.
    fake.on("reveal_exported_file", null);
    expect(notices.value.map((n) => n.action?.label)).toEqual(["Show in folder", "Show in folder", "Show in folder"]);
    for (const n of notices.value) n.action!.run();
    await settle();
    expect(fake.called("reveal_exported_file").map((c) => c.args.path)).toEqual(["/t/a.pdf", "/t/b.pdf", "/t/c.zip"]);
  });

  it("report other failures", async () => {
    new FakeShell({ export_audit_vault_batch_pdf: recordedFailure("export_audit_vault_batch_pdf#empty_month") }).install();
    await runExport("monthPdf", "2025-02");
    expect(notices.value[0]).toMatchObject({
      tone: "error",
      body: "There are no audit records for that month.",
      detail: "Code: No audit files found for month 2025-02",
    });
  });
});

describe("helpers", () => {
  it("make month keys in UTC and read log lines the page wrote", () => {
    expect(monthKey(new Date("2026-03-31T23:30:00Z"))).toBe("2026-03");
    expect(parseLogLine('{"timestampMs":5,"direction":"user_to_local","content":"hi","model":{"name":"m"}}')).toEqual({
      timestampMs: 5,
      direction: "user_to_local",
      content: "hi",
      model: "m",
    });
    expect(parseLogLine("nope")).toBeNull();
  });
});

describe("a chat turn's route", () => {
  it.each<[string, string, Record<string, unknown> | undefined, string | null]>([
    ["a local answer's own event", "audit.inference.failed", undefined, "On this computer"],
    ["an older chain's filtered local turn", "audit.privacy_filter.turn", { routeDestination: "local" }, "On this computer"],
    ["an older chain's filtered external turn", "audit.privacy_filter.turn", { routeDestination: "deepseek" }, "Sent to DeepSeek"],
    ["a local send", "audit.ai_chat.send", { routeDestination: "local", inferenceModel: "alpha:7b" }, "On this computer"],
    ["an external answer received", "audit.ai_chat.receive", { routeDestination: "claude", inferenceModel: "LOCAL_DISABLED" }, "Sent to Claude"],
    ["an injection warning overridden", "audit.privacy_filter.injection_allowed", { routeDestination: "kimi" }, "Sent to Kimi"],
    ["a failed external send", "audit.external_chat.failed", { pipeline_stage: "external_chat", provider: "claude", reason: "network" }, "Sent to Claude"],
    ["an event that is no turn", "audit.session.created", undefined, null],
    ["a turn whose metadata is missing", "audit.privacy_filter.turn", undefined, null],
  ])("%s", (_, eventType, payload, route) => {
    expect(turnRoute(eventType, payload)).toBe(route);
  });
});

describe("a chat turn's events in words", () => {
  afterEach(() => setLocale("en"));
  it.each([
    ["audit.ai_chat.send", "A chat message was sent", "ส่งข้อความแชทแล้ว"],
    ["audit.ai_chat.receive", "A chat answer was received", "ได้รับคำตอบแชทแล้ว"],
    ["audit.privacy_filter.injection_blocked", "A message flagged as an injection was not sent", "ข้อความที่ถูกระบุว่าแทรกคำสั่งไม่ได้ถูกส่ง"],
    ["audit.privacy_filter.injection_allowed", "A message flagged as an injection was sent anyway", "ข้อความที่ถูกระบุว่าแทรกคำสั่งถูกส่งต่อไป"],
    ["audit.privacy_filter.search_with_pii_approved", "A web search with a masked question was allowed", "อนุญาตการค้นเว็บด้วยคำถามที่ปิดบังข้อมูลแล้ว"],
    [
      "audit.privacy_filter.search_with_pii_skipped",
      "A question with personal details was answered without a web search",
      "คำถามที่มีข้อมูลส่วนบุคคลได้รับคำตอบโดยไม่ค้นเว็บ",
    ],
    [
      "audit.privacy_filter.search_with_pii_cancelled",
      "A question with personal details was cancelled before its web search",
      "คำถามที่มีข้อมูลส่วนบุคคลถูกยกเลิกก่อนค้นเว็บ",
    ],
    // What chains written before hold reads as it always did.
    ["audit.privacy_filter.turn", "A chat turn passed the privacy filter", "รอบสนทนาผ่านตัวกรองความเป็นส่วนตัว"],
  ])("%s", (eventType, en, th) => {
    expect(eventSentence(eventType)).toBe(en);
    setLocale("th");
    expect(eventSentence(eventType)).toBe(th);
  });
});
