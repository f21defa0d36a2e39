// Audit: the chain check (a red banner when it fails), the chain paged 200
// lines at a time, the days with their chain, metadata and interaction log,
// and the exports.
import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { vault } from "../../bridge/commands";
import { BridgeError } from "../../bridge/core";
import type { AuditLine, AuditMetaEntry } from "../../bridge/types";
import { notifyExported } from "../../state/exported";
import { seal } from "../../state/seal";
import { formatDateTime, formatDay, formatMonth, formatNumber, formatTime, t } from "../../i18n/i18n";
import { Badge, Button, Card, PageHeader } from "../../ui/controls";
import { Icon } from "../../ui/icons";
import { reportError } from "../../state/store";
import { type ChainBreak, type ChainReport, reportChain } from "./chain";
import { eventSentence } from "./events";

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

export function breakText(b: ChainBreak, records: number): string {
  if (b.kind === "end") return t("audit.break.end");
  const params = { position: formatNumber(b.position), records: formatNumber(records), event: eventSentence(b.line.eventType), time: formatDateTime(b.line.timestampMs) };
  return t(b.kind === "link" ? "audit.break.link" : "audit.break.seal", params);
}

// "Checked just now · 63 records", then the time once a minute has passed.
function CheckedLine({ at, records }: { at: number; records: number | null }) {
  const recent = useSignal(true);
  useEffect(() => {
    recent.value = true;
    const timer = setTimeout(() => (recent.value = false), 60_000);
    return () => clearTimeout(timer);
  }, [at]);
  if (records === null) return <p class="banner-when">{t("audit.checkedAt", { time: formatTime(at) })}</p>;
  const n = formatNumber(records);
  return <p class="banner-when">{recent.value ? t("audit.checkedJustNow", { n }) : t("audit.checkedAtCount", { time: formatTime(at), n })}</p>;
}

interface LogRow {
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

export function AuditView() {
  const report = useSignal<ChainReport | null | "checking">("checking");
  const lines = useSignal<AuditLine[]>([]);
  const more = useSignal(true);
  const dates = useSignal<string[]>([]);
  const day = useSignal<string>(todayKey());
  const meta = useSignal<AuditMetaEntry[]>([]);
  const log = useSignal<LogRow[]>([]);
  const tab = useSignal<"chain" | "meta" | "log">("chain");
  const month = useSignal(monthKey());

  const checkedAt = useSignal(0);
  const check = async () => {
    report.value = "checking";
    report.value = await checkChain();
    checkedAt.value = Date.now();
    // The check may have sealed its own event, and the rows on screen may be
    // older than the lines it read.
    if (day.value === todayKey()) await loadDay(day.value);
  };
  const r = report.value;
  const failing = r !== null && r !== "checking" && r.firstBreak && r.firstBreak.kind !== "end" ? r.firstBreak.line.sealHash : null;
  const ranLine = r !== null && r !== "checking" && <CheckedLine at={checkedAt.value} records={r.records} />;
  const loadDay = async (d: string, before: number | null = null) => {
    const isToday = d === todayKey();
    const page = isToday ? await vault.readTail(PAGE, before).catch(() => []) : await vault.auditTailForDate(d, PAGE, before).catch(() => []);
    lines.value = before === null ? page : [...lines.value, ...page];
    more.value = page.length === PAGE;
  };
  const openDay = async (d: string) => {
    day.value = d;
    await loadDay(d);
    meta.value = await vault.metaForDate(d).catch(() => []);
    const raw = await vault.interactionTailForDate(d, PAGE).catch(() => []);
    log.value = raw.map(parseLogLine).filter((r): r is LogRow => r !== null);
  };
  useEffect(() => {
    void check();
    void vault.auditDates().then((d) => (dates.value = d.includes(todayKey()) ? d : [todayKey(), ...d])).catch(() => (dates.value = [todayKey()]));
    void openDay(todayKey());
  }, []);
  const older = () => {
    const last = lines.value[lines.value.length - 1];
    if (last) void loadDay(day.value, last.timestampMs);
  };
  const months = [...new Set(dates.value.map((d) => d.slice(0, 7)))];
  if (!months.includes(month.value)) months.unshift(month.value);

  return (
    <div class="page">
      <PageHeader
        title={t("module.audit")}
        subtitle={t("audit.lead")}
        actions={
          <>
            <Button variant="ghost" icon="folder" onClick={() => void vault.reveal().catch((e) => reportError(t("common.revealFailed"), e))}>
              {t("audit.openFolder")}
            </Button>
            <Button icon="audit" disabled={r === "checking"} onClick={() => void check()}>
              {r === "checking" ? t("audit.checking") : t("audit.verify")}
            </Button>
          </>
        }
      />
      {r !== null && r !== "checking" && !r.verified && (
        <div class="banner banner-bad" role="alert">
          <Icon name="warning" size={20} />
          <div>
            <strong>{t("audit.tamperTitle")}</strong>
            <p>{t("audit.tamperBody")}</p>
            {r.firstBreak && r.records !== null && <p class="banner-break">{breakText(r.firstBreak, r.records)}</p>}
            {ranLine}
          </div>
        </div>
      )}
      {r !== null && r !== "checking" && r.verified && (
        <div class="banner banner-good" role="status">
          <Icon name="check" size={20} />
          <div>
            <strong>{t("audit.intactTitle")}</strong>
            <p>{t("audit.intactBody")}</p>
            {ranLine}
          </div>
        </div>
      )}
      {r === null && (
        <div class="banner" role="status">
          <Icon name="info" size={20} />
          <div>{t("audit.verifyFailed")}</div>
        </div>
      )}
      <Card title={t("audit.exports")}>
        <div class="row gap wrap">
          <Button icon="export" onClick={() => void runExport("today", month.value)}>
            {t("audit.exportToday")}
          </Button>
          <select class="select" aria-label={t("audit.month")} value={month.value} onChange={(e) => (month.value = e.currentTarget.value)}>
            {months.map((m) => (
              <option key={m} value={m}>
                {formatMonth(m)}
              </option>
            ))}
          </select>
          <Button icon="export" onClick={() => void runExport("monthPdf", month.value)}>
            {t("audit.exportMonthPdf")}
          </Button>
          <Button icon="archive" onClick={() => void runExport("monthZip", month.value)}>
            {t("audit.exportMonthZip")}
          </Button>
        </div>
      </Card>
      <div class="split">
        <ul class="side-list">
          {dates.value.map((d) => (
            <li key={d}>
              <button type="button" class={`side-item ${d === day.value ? "is-active" : ""}`} onClick={() => void openDay(d)}>
                <span class="strong">{formatDay(d)}</span>
                {d === todayKey() && <span class="muted small">{t("audit.today")}</span>}
              </button>
            </li>
          ))}
        </ul>
        <Card>
          <div class="segmented" role="tablist">
            <button type="button" role="tab" aria-selected={tab.value === "chain"} onClick={() => (tab.value = "chain")}>
              {t("audit.chain")}
            </button>
            <button type="button" role="tab" aria-selected={tab.value === "meta"} onClick={() => (tab.value = "meta")}>
              {t("audit.meta")}
            </button>
            <button type="button" role="tab" aria-selected={tab.value === "log"} onClick={() => (tab.value = "log")}>
              {t("audit.log")}
            </button>
          </div>
          {tab.value === "chain" &&
            (lines.value.length === 0 ? (
              <p class="muted">{t("audit.noLines")}</p>
            ) : (
              <>
                <table class="table audit-table">
                  <thead>
                    <tr>
                      <th>{t("audit.time")}</th>
                      <th>{t("audit.event")}</th>
                      <th>{t("audit.risk")}</th>
                      <th>{t("audit.sealHash")}</th>
                    </tr>
                  </thead>
                  <tbody>
                    {lines.value.map((l) => (
                      <tr key={l.sealHash} class={l.sealHash === failing ? "is-broken" : undefined}>
                        <td class="nowrap">{formatDateTime(l.timestampMs)}</td>
                        <td>
                          <span class="audit-sentence">{eventSentence(l.eventType)}</span>
                          {!l.approved && <Badge tone="bad">{t("audit.notApproved")}</Badge>}
                          {l.sealHash === failing && <Badge tone="bad">{t("audit.failsHere")}</Badge>}
                          {eventSentence(l.eventType) !== l.eventType && <code class="audit-id">{l.eventType}</code>}
                        </td>
                        <td>
                          <Badge tone={l.riskTier === "high" ? "bad" : l.riskTier === "medium" ? "warn" : "neutral"}>{t(`audit.risk.${l.riskTier}` as never) || l.riskTier}</Badge>
                        </td>
                        <td>
                          <code class="hash">{l.sealHash.slice(0, 12)}…</code>
                        </td>
                      </tr>
                    ))}
                  </tbody>
                </table>
                <div class="row gap">
                  <span class="muted small">{t("audit.shown", { n: formatNumber(lines.value.length) })}</span>
                  {more.value && (
                    <Button small variant="ghost" onClick={older}>
                      {t("audit.older")}
                    </Button>
                  )}
                </div>
              </>
            ))}
          {tab.value === "meta" &&
            (meta.value.length === 0 ? (
              <p class="muted">{t("audit.noMeta")}</p>
            ) : (
              <ul class="plain-list mono-list">
                {meta.value.map((m) => (
                  <li key={m.sealHash}>
                    <code class="hash">{m.sealHash.slice(0, 12)}…</code>
                    <span class="muted small">{Object.keys(m.payload).slice(0, 6).join(", ")}</span>
                  </li>
                ))}
              </ul>
            ))}
          {tab.value === "log" &&
            (log.value.length === 0 ? (
              <p class="muted">{t("audit.noLog")}</p>
            ) : (
              <ul class="log-list">
                {log.value.map((r, i) => (
                  <li key={i}>
                    <span class="muted small nowrap">{formatDateTime(r.timestampMs)}</span>
                    <Badge>{t(`audit.dir.${r.direction}` as never) || r.direction}</Badge>
                    <span class="log-content">{r.content}</span>
                  </li>
                ))}
              </ul>
            ))}
        </Card>
      </div>
    </div>
  );
}
