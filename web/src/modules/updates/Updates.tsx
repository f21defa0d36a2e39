// Updates: check, download with progress, install, then restart (the safe
// shutdown runs before the new version starts).
import { signal } from "@preact/signals";
import { bridge } from "../../bridge/core";
import { UPDATE_PROGRESS_EVENT, type UpdateProgress, updater } from "../../bridge/shell";
import type { UpdateInfo } from "../../bridge/types";
import { APP_VERSION, saveNow, updatePrefs } from "../../app/store";
import { formatBytes, t } from "../../i18n/i18n";
import { Button, Card, ErrorLine, Progress } from "../../ui/controls";
import { runShutdown } from "../shutdown/Shutdown";

type Step = "idle" | "checking" | "none" | "available" | "downloading" | "ready" | "installing" | "installed" | "failed";
export const update = signal<{ step: Step; info: UpdateInfo | null; done: number; total: number | null; error: string | null }>({
  step: "idle",
  info: null,
  done: 0,
  total: null,
  error: null,
});

function failed(e: unknown): void {
  update.value = { ...update.value, step: "failed", error: e instanceof Error ? e.message : String(e) };
}

export async function checkUpdate(): Promise<void> {
  update.value = { ...update.value, step: "checking", error: null };
  try {
    const info = await updater.check();
    update.value = { ...update.value, step: info ? "available" : "none", info };
    updatePrefs({ pendingUpdateVersion: info?.version ?? null });
  } catch (e) {
    failed(e);
  }
}

export async function downloadUpdate(): Promise<void> {
  update.value = { ...update.value, step: "downloading", done: 0, total: null };
  const stop = await bridge().listen(UPDATE_PROGRESS_EVENT, (p) => {
    const pr = p as UpdateProgress;
    update.value = { ...update.value, done: pr.downloaded, total: pr.total };
  });
  try {
    await updater.download();
    update.value = { ...update.value, step: "ready" };
  } catch (e) {
    failed(e);
  } finally {
    stop();
  }
}

export async function installUpdate(): Promise<void> {
  update.value = { ...update.value, step: "installing" };
  try {
    await updater.install();
    update.value = { ...update.value, step: "installed" };
  } catch (e) {
    failed(e);
  }
}

// The restart goes through the shutdown view first.
export async function restartNow(): Promise<void> {
  await saveNow();
  await runShutdown(() => updater.restart());
}

export function UpdatesCard() {
  const u = update.value;
  const pct = u.total ? (u.done / u.total) * 100 : null;
  return (
    <Card title={t("updates.title")}>
      <p class="muted">{t("updates.current", { v: APP_VERSION })}</p>
      {u.step === "none" && <p>{t("updates.none")}</p>}
      {(u.step === "available" || u.step === "downloading" || u.step === "ready" || u.step === "installing" || u.step === "installed") && u.info && (
        <div class="update-info">
          <strong>{t("updates.available", { v: u.info.version })}</strong>
          {u.info.notes && <p class="muted">{u.info.notes}</p>}
        </div>
      )}
      {u.step === "downloading" && (
        <div class="pull">
          <Progress value={pct} label={t("updates.downloading")} />
          <span class="muted small">{u.total ? `${formatBytes(u.done)} / ${formatBytes(u.total)}` : t("updates.downloading")}</span>
        </div>
      )}
      {u.step === "failed" && u.error && <ErrorLine message={t("updates.failed")} code={u.error} />}
      <div class="row gap">
        {(u.step === "idle" || u.step === "none" || u.step === "failed" || u.step === "checking") && (
          <Button icon="refresh" disabled={u.step === "checking"} onClick={() => void checkUpdate()}>
            {u.step === "checking" ? t("updates.checking") : t("updates.check")}
          </Button>
        )}
        {u.step === "available" && (
          <Button variant="primary" icon="download" onClick={() => void downloadUpdate()}>
            {t("updates.download")}
          </Button>
        )}
        {u.step === "ready" && (
          <Button variant="primary" icon="update" onClick={() => void installUpdate()}>
            {t("updates.install")}
          </Button>
        )}
        {u.step === "installing" && <span class="muted">{t("updates.installing")}</span>}
        {u.step === "installed" && (
          <Button variant="primary" icon="restore" onClick={() => void restartNow()}>
            {t("updates.restart")}
          </Button>
        )}
      </div>
    </Card>
  );
}
