// Audit: the chain check (a red banner when it fails), the chain paged 200
// lines at a time, the days with their chain, metadata and interaction log,
// and the exports.
import { useSignal } from "@preact/signals";
import type { ComponentChildren } from "preact";
import { useEffect, useMemo } from "preact/hooks";
import type { AuditLine, AuditMetaEntry } from "../../bridge/types";
import { formatDateTime, formatDay, formatMonth, formatNumber, formatTime, t } from "../../i18n/i18n";
import { Badge, Button, Card, PageHeader } from "../../ui/controls";
import { Icon } from "../../ui/icons";
import type { ChainBreak } from "./chain";
import { eventSentence, turnRoute } from "./events";
import { type LogRow, auditPage, runExport, todayKey } from "./model";

export function breakText(b: ChainBreak, records: number): string {
  if (b.kind === "end") return t("audit.break.end");
  const params = {
    position: formatNumber(b.position),
    records: formatNumber(records),
    event: eventSentence(b.line.eventType),
    time: formatDateTime(b.line.timestampMs),
  };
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

type Page = ReturnType<typeof auditPage>;
type Report = Page["report"]["value"];

// The check's verdict: a red banner on a broken chain, with its first break.
function CheckBanner({ r, ranLine }: { r: Report; ranLine: ComponentChildren }) {
  if (r === "checking") return null;
  if (r === null) {
    return (
      <div class="banner" role="status">
        <Icon name="info" size={20} />
        <div>{t("audit.verifyFailed")}</div>
      </div>
    );
  }
  if (!r.verified) {
    return (
      <div class="banner banner-bad" role="alert">
        <Icon name="warning" size={20} />
        <div>
          <strong>{t("audit.tamperTitle")}</strong>
          <p>{t("audit.tamperBody")}</p>
          {r.firstBreak && r.records !== null && <p class="banner-break">{breakText(r.firstBreak, r.records)}</p>}
          {ranLine}
        </div>
      </div>
    );
  }
  return (
    <div class="banner banner-good" role="status">
      <Icon name="check" size={20} />
      <div>
        <strong>{t("audit.intactTitle")}</strong>
        <p>{t("audit.intactBody")}</p>
        {ranLine}
      </div>
    </div>
  );
}

function ExportsCard({ month, months }: { month: Page["month"]; months: string[] }) {
  return (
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
  );
}

function DayList({ page }: { page: Page }) {
  const { dates, day, openDay } = page;
  return (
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
  );
}

function ChainRow({ l, failing, payload }: { l: AuditLine; failing: string | null; payload?: Record<string, unknown> }) {
  const route = turnRoute(l.eventType, payload);
  return (
    <tr class={l.sealHash === failing ? "is-broken" : undefined}>
      <td class="nowrap">{formatDateTime(l.timestampMs)}</td>
      <td>
        <span class="audit-sentence">{eventSentence(l.eventType)}</span>
        {route && <Badge>{route}</Badge>}
        {!l.approved && <Badge tone="bad">{t("audit.notApproved")}</Badge>}
        {l.sealHash === failing && <Badge tone="bad">{t("audit.failsHere")}</Badge>}
        {eventSentence(l.eventType) !== l.eventType && <code class="audit-id">{l.eventType}</code>}
      </td>
      <td>
        <Badge tone={l.riskTier === "high" ? "bad" : l.riskTier === "medium" ? "warn" : "neutral"}>
          {t(`audit.risk.${l.riskTier}` as never) || l.riskTier}
        </Badge>
      </td>
      <td>
        <code class="hash">{l.sealHash.slice(0, 12)}…</code>
      </td>
    </tr>
  );
}

function ChainTab({ page, failing }: { page: Page; failing: string | null }) {
  const { lines, more, older, meta } = page;
  if (lines.value.length === 0) return <p class="muted">{t("audit.noLines")}</p>;
  const payloads = new Map(meta.value.map((m) => [m.sealHash, m.payload]));
  return (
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
            <ChainRow key={l.sealHash} l={l} failing={failing} payload={payloads.get(l.sealHash)} />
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
  );
}

function MetaTab({ meta }: { meta: AuditMetaEntry[] }) {
  if (meta.length === 0) return <p class="muted">{t("audit.noMeta")}</p>;
  return (
    <ul class="plain-list mono-list">
      {meta.map((m) => (
        <li key={m.sealHash}>
          <code class="hash">{m.sealHash.slice(0, 12)}…</code>
          <span class="muted small">{Object.keys(m.payload).slice(0, 6).join(", ")}</span>
        </li>
      ))}
    </ul>
  );
}

function LogTab({ log }: { log: LogRow[] }) {
  if (log.length === 0) return <p class="muted">{t("audit.noLog")}</p>;
  return (
    <ul class="log-list">
      {log.map((r, i) => (
        <li key={i}>
          <span class="muted small nowrap">{formatDateTime(r.timestampMs)}</span>
          <Badge>{t(`audit.dir.${r.direction}` as never) || r.direction}</Badge>
          <span class="log-content">{r.content}</span>
        </li>
      ))}
    </ul>
  );
}

const TABS = ["chain", "meta", "log"] as const;

export function AuditView() {
  const page = useMemo(auditPage, []);
  const { report, checkedAt, dates, meta, log, month, check, open, reveal } = page;
  const tab = useSignal<(typeof TABS)[number]>("chain");
  const r = report.value;
  const failing = r !== null && r !== "checking" && r.firstBreak && r.firstBreak.kind !== "end" ? r.firstBreak.line.sealHash : null;
  const ranLine = r !== null && r !== "checking" && <CheckedLine at={checkedAt.value} records={r.records} />;
  useEffect(open, []);
  const months = [...new Set(dates.value.map((d) => d.slice(0, 7)))];
  if (!months.includes(month.value)) months.unshift(month.value);

  return (
    <div class="page">
      <PageHeader
        title={t("module.audit")}
        subtitle={t("audit.lead")}
        actions={
          <>
            <Button variant="ghost" icon="folder" onClick={reveal}>
              {t("audit.openFolder")}
            </Button>
            <Button icon="audit" disabled={r === "checking"} onClick={() => void check()}>
              {r === "checking" ? t("audit.checking") : t("audit.verify")}
            </Button>
          </>
        }
      />
      <CheckBanner r={r} ranLine={ranLine} />
      <ExportsCard month={month} months={months} />
      <div class="split">
        <DayList page={page} />
        <Card>
          <div class="segmented" role="tablist">
            {TABS.map((id) => (
              <button key={id} type="button" role="tab" aria-selected={tab.value === id} onClick={() => (tab.value = id)}>
                {t(`audit.${id}`)}
              </button>
            ))}
          </div>
          {tab.value === "chain" && <ChainTab page={page} failing={failing} />}
          {tab.value === "meta" && <MetaTab meta={meta.value} />}
          {tab.value === "log" && <LogTab log={log.value} />}
        </Card>
      </div>
    </div>
  );
}
