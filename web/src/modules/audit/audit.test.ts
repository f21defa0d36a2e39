import { beforeEach, describe, expect, it } from "vitest";
import { FakeShell, recorded, recordedFailure, settle } from "../../bridge/fake";
import { notices } from "../../state/store";
import { turnRoute } from "./events";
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
    expect(notices.value[0]).toMatchObject({ tone: "error", body: "There are no audit records for that month.", detail: "Code: No audit files found for month 2025-02" });
  });
});

describe("helpers", () => {
  it("make month keys in UTC and read log lines the page wrote", () => {
    expect(monthKey(new Date("2026-03-31T23:30:00Z"))).toBe("2026-03");
    expect(parseLogLine('{"timestampMs":5,"direction":"user_to_local","content":"hi","model":{"name":"m"}}')).toEqual({ timestampMs: 5, direction: "user_to_local", content: "hi", model: "m" });
    expect(parseLogLine("nope")).toBeNull();
  });
});

describe("a chat turn's route", () => {
  it.each<[string, string, Record<string, unknown> | undefined, string | null]>([
    ["a local answer's own event", "audit.inference.failed", undefined, "On this computer"],
    ["a filtered local turn", "audit.privacy_filter.turn", { routeDestination: "local" }, "On this computer"],
    ["a filtered external turn", "audit.privacy_filter.turn", { routeDestination: "deepseek" }, "Sent to DeepSeek"],
    ["a failed external send", "audit.external_chat.failed", { pipeline_stage: "external_chat", provider: "claude", reason: "network" }, "Sent to Claude"],
    ["an event that is no turn", "audit.session.created", undefined, null],
    ["a turn whose metadata is missing", "audit.privacy_filter.turn", undefined, null],
  ])("%s", (_, eventType, payload, route) => {
    expect(turnRoute(eventType, payload)).toBe(route);
  });
});
