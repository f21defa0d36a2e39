// The Audit page's state and its calls to the core: the chain check, the
// chain, metadata and interaction log of the open day, and the exports.
import { signal } from "@preact/signals";
import { vault } from "../../bridge/commands";
import { BridgeError } from "../../bridge/core";
import type { AuditLine, AuditMetaEntry } from "../../bridge/types";
import { notifyExported } from "../../state/exported";
import { seal } from "../../state/seal";
import { reportError } from "../../state/store";
import { t } from "../../i18n/i18n";
import { type ChainReport, reportChain } from "./chain";

export const PAGE = 200;

export function todayKey(d = new Date()): string {
  return d.toISOString().slice(0, 10);
}

export function monthKey(d = new Date()): string {
  return d.toISOString().slice(0, 7);
}

// Verifies the chain; a failed check is itself sealed as a high-risk event.
export async function verifyChain(): Promise<boolean | null> {
  try {
    const ok = await vault.verify();
    if (!ok) await seal("audit.vault.tamper_detected", { detectedAt: Date.now() }, "high", false);
    return ok;
  } catch {
    return null;
  }
}

// The check with what it found: the core's verdict, today's record count and,
// on a failure, the first record that does not hold. A chain that cannot be
// read back after its verdict still shows the verdict, without the count.
export async function checkChain(): Promise<ChainReport | null> {
  const verified = await verifyChain();
  if (verified === null) return null;
  return reportChain(verified).catch(() => ({ verified, records: null, firstBreak: null }));
}

export interface LogRow {
  timestampMs: number;
  direction: string;
  content: string;
  model: string;
}

export function parseLogLine(line: string): LogRow | null {
  try {
    const r = JSON.parse(line) as { timestampMs?: number; direction?: string; content?: string; model?: { name?: string } | null };
    return { timestampMs: Number(r.timestampMs) || 0, direction: r.direction ?? "", content: r.content ?? "", model: r.model?.name ?? "" };
  } catch {
    return null;
  }
}

// Runs one vault export; "cancelled" is the user's choice and says nothing.
export async function runExport(kind: "today" | "monthPdf" | "monthZip", month: string): Promise<void> {
  try {
    if (kind === "today") {
      const r = await vault.exportTodayPdf();
      notifyExported(t("audit.exportedToday", { n: r.entry_count }), r.dest_path);
    } else if (kind === "monthPdf") {
      const r = await vault.exportMonthPdf(month);
      notifyExported(t("audit.exportedMonth", { days: r.day_count, n: r.entry_count }), r.dest_path);
    } else {
      const r = await vault.exportMonthZip(month);
      notifyExported(
        t("audit.exportedZip", { days: r.day_count, a: r.vault_a_entries, b: r.vault_b_entries }),
        r.dest_path,
        `${r.dest_path} · SHA-256 ${r.manifest_sha256.slice(0, 12)}…`,
      );
    }
  } catch (e) {
    if (e instanceof BridgeError && e.message === "cancelled") return;
    reportError(t("audit.exportFailed"), e);
  }
}

// Records the vault cannot give back show as none, and the user is told.
function unread(e: unknown): never[] {
  reportError(t("audit.readFailed"), e);
  return [];
}

// One mounted page's state, made afresh each time the page opens so that it
// starts from today, as a reopened page should.
export function auditPage() {
  const report = signal<ChainReport | null | "checking">("checking");
  const checkedAt = signal(0);
  const lines = signal<AuditLine[]>([]);
  const more = signal(true);
  const dates = signal<string[]>([]);
  const day = signal<string>(todayKey());
  const meta = signal<AuditMetaEntry[]>([]);
  const log = signal<LogRow[]>([]);
  const month = signal(monthKey());

  const loadDay = async (d: string, before: number | null = null) => {
    const isToday = d === todayKey();
    const page = await (isToday ? vault.readTail(PAGE, before) : vault.auditTailForDate(d, PAGE, before)).catch(unread);
    lines.value = before === null ? page : [...lines.value, ...page];
    more.value = page.length === PAGE;
  };
  const check = async () => {
    report.value = "checking";
    report.value = await checkChain();
    checkedAt.value = Date.now();
    // The check may have sealed its own event, and the rows on screen may be
    // older than the lines it read.
    if (day.value === todayKey()) await loadDay(day.value);
  };
  const openDay = async (d: string) => {
    day.value = d;
    await loadDay(d);
    meta.value = await vault.metaForDate(d).catch(unread);
    const raw = await vault.interactionTailForDate(d, PAGE).catch(unread);
    log.value = raw.map(parseLogLine).filter((r): r is LogRow => r !== null);
  };
  const open = () => {
    void check();
    void vault
      .auditDates()
      .then((d) => (dates.value = d.includes(todayKey()) ? d : [todayKey(), ...d]))
      .catch((e) => ((dates.value = [todayKey()]), unread(e)));
    void openDay(todayKey());
  };
  const older = () => {
    const last = lines.value[lines.value.length - 1];
    if (last) void loadDay(day.value, last.timestampMs);
  };
  const reveal = () => void vault.reveal().catch((e) => reportError(t("common.revealFailed"), e));
  return { report, checkedAt, lines, more, dates, day, meta, log, month, check, openDay, open, older, reveal };
}
