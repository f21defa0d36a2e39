// System vitals: polled every 5 s while live vitals are on, shown in the
// status bar with their warnings, and in full in a panel.
import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { prefs } from "../../state/store";
import { formatNumber, t } from "../../i18n/i18n";
import { Modal } from "../../ui/controls";
import { Icon } from "../../ui/icons";
import { localModel, runtimeStatus } from "../../state/choices";
import { pollVitals, vitals, watchVitals } from "./model";

function pct(v: number | null): string {
  return v === null ? "—" : `${formatNumber(v, 0)}%`;
}

export function VitalsPanel({ onClose }: { onClose: () => void }) {
  const v = vitals.value;
  const rows: Array<[string, string]> = v
    ? [
        [t("vitals.cpu"), pct(v.cpu_percent)],
        [
          t("vitals.memory"),
          v.memory_used_mb !== null && v.memory_total_mb !== null
            ? `${formatNumber(v.memory_used_mb / 1024, 1)} / ${formatNumber(v.memory_total_mb / 1024, 1)} GB · ${pct(v.memory_percent)}`
            : "—",
        ],
        [
          t("vitals.disk"),
          v.disk_free_gb !== null && v.disk_total_gb !== null
            ? t("vitals.diskFree", { free: formatNumber(v.disk_free_gb, 1), total: formatNumber(v.disk_total_gb, 1) })
            : "—",
        ],
        [t("vitals.temperature"), v.temperature_c === null ? t("vitals.notAvailable") : `${formatNumber(v.temperature_c, 1)} °C`],
      ]
    : [];
  return (
    <Modal title={t("vitals.title")} onClose={onClose}>
      {!v ? (
        <p class="muted">{t("common.loading")}</p>
      ) : (
        <>
          <dl class="facts vitals-facts">
            {rows.map(([k, val]) => (
              <>
                <dt>{k}</dt>
                <dd>{val}</dd>
              </>
            ))}
          </dl>
          {v.warnings.length > 0 && (
            <ul class="warnings">
              {v.warnings.map((w) => (
                <li key={w}>
                  <Icon name="warning" size={14} /> {w}
                </li>
              ))}
            </ul>
          )}
        </>
      )}
    </Modal>
  );
}

export function StatusBar() {
  const open = useSignal(false);
  const live = prefs.value?.telemetryHudEnabled ?? false;
  useEffect(() => (live ? watchVitals() : undefined), [live]);
  const v = vitals.value;
  const status = runtimeStatus.value;
  const ok = status === "detected";
  return (
    <footer class="statusbar">
      <span class={`status-item ${ok ? "good" : status === "unknown" ? "" : "warn"}`}>
        <span class="dot" aria-hidden="true" />
        {ok ? t("status.runtimeReady", { model: localModel.value || "—" }) : status === "unknown" ? t("status.runtimeChecking") : t("status.runtimeDown")}
      </span>
      <span class="spacer" />
      {live && v && (
        <button type="button" class="status-item vitals-strip" onClick={() => (open.value = true)} aria-label={t("vitals.title")}>
          {v.warnings.length > 0 && <Icon name="warning" size={13} class="icon warn" />}
          <span>CPU {pct(v.cpu_percent)}</span>
          <span>
            {t("vitals.memoryShort")} {pct(v.memory_percent)}
          </span>
          <span>
            {t("vitals.diskShort")} {v.disk_free_gb === null ? "—" : `${formatNumber(v.disk_free_gb, 0)} GB`}
          </span>
        </button>
      )}
      {!live && (
        <button type="button" class="status-item link-btn" onClick={() => (void pollVitals(), (open.value = true))}>
          <Icon name="cpu" size={13} />
          {t("vitals.title")}
        </button>
      )}
      {open.value && <VitalsPanel onClose={() => (open.value = false)} />}
    </footer>
  );
}
