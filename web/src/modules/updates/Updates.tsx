// Updates: the card that checks, downloads with progress, installs and
// restarts.
import { useEffect, useRef } from "preact/hooks";
import { APP_VERSION } from "../../state/store";
import type { MessageKey } from "../../i18n/en";
import { formatBytes, t } from "../../i18n/i18n";
import { Button, Card, ErrorLine, Progress } from "../../ui/controls";
import { type Op, checkUpdate, downloadUpdate, installUpdate, restartNow, update } from "./model";

const FAILED_TITLE: Record<Op, MessageKey> = {
  check: "updates.checkFailed",
  download: "updates.downloadFailed",
  install: "updates.installFailed",
};

export function UpdatesCard() {
  const u = update.value;
  const pct = u.total ? (u.done / u.total) * 100 : null;
  // The card sits low on the page: what the user's click led to (the next
  // button, the progress, the failure) is brought into view.
  const actions = useRef<HTMLDivElement>(null);
  const acted = useRef(false);
  useEffect(() => {
    if (acted.current) actions.current?.scrollIntoView({ block: "nearest" });
  }, [u.step]);
  const act = (run: () => Promise<void>) => () => {
    acted.current = true;
    void run();
  };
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
      {u.step === "failed" && u.error && <ErrorLine message={`${t(FAILED_TITLE[u.error.op])}. ${t(u.error.reason)}`} code={u.error.code} />}
      <div class="row gap" ref={actions}>
        {(u.step === "idle" || u.step === "none" || u.step === "failed" || u.step === "checking") && (
          <Button icon="refresh" disabled={u.step === "checking"} onClick={act(checkUpdate)}>
            {u.step === "checking" ? t("updates.checking") : u.step === "failed" ? t("updates.tryAgain") : t("updates.check")}
          </Button>
        )}
        {u.step === "available" && (
          <Button variant="primary" icon="download" onClick={act(downloadUpdate)}>
            {t("updates.download")}
          </Button>
        )}
        {u.step === "ready" && (
          <Button variant="primary" icon="update" onClick={act(installUpdate)}>
            {t("updates.install")}
          </Button>
        )}
        {u.step === "installing" && <span class="muted">{t("updates.installing")}</span>}
        {u.step === "installed" && (
          <Button variant="primary" icon="restore" onClick={act(restartNow)}>
            {t("updates.restart")}
          </Button>
        )}
      </div>
    </Card>
  );
}
