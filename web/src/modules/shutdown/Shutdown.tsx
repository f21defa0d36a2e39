// The safe-shutdown view: on "orma://shutdown-started" the page runs the
// cascade, lists its stages, shows the outcome and closes the window no
// sooner than 1.5 s after the start.
import { signal } from "@preact/signals";
import { shell } from "../../bridge/commands";
import { bridge } from "../../bridge/core";
import { ignoreFailure } from "../../bridge/ignore-failure";
import { appWindow } from "../../bridge/shell";
import type { ShutdownOutcome } from "../../bridge/types";
import { saveNow } from "../../state/store";
import type { MessageKey } from "../../i18n/en";
import { t } from "../../i18n/i18n";
import { Icon } from "../../ui/icons";

export const SHUTDOWN_STARTED = "orma://shutdown-started";
export const SHUTDOWN_STAGE = "orma://shutdown-stage";
export const MIN_VIEW_MS = 1500;

interface Stage {
  stage: string;
  status: string;
}
export const shutdown = signal<{ stages: Stage[]; outcome: ShutdownOutcome | null } | null>(null);

const STAGE_TEXT: Record<string, MessageKey> = {
  "0-ollama-unload": "shutdown.stage0",
  "1-cooperative": "shutdown.stage1",
  "2-await-clean": "shutdown.stage2",
  "3-forced-kill": "shutdown.stage3",
  "4-tree-kill": "shutdown.stage4",
};
const OUTCOME_TEXT: Record<ShutdownOutcome, MessageKey> = {
  clean: "shutdown.clean",
  forced: "shutdown.forced",
  leaked: "shutdown.leaked",
  cascade_error: "shutdown.cascadeError",
};

// Runs the cascade once; `close` is the window's close (tests pass their own).
export async function runShutdown(close: () => Promise<unknown> = appWindow.close, now = () => performance.now()): Promise<ShutdownOutcome> {
  const began = now();
  shutdown.value = { stages: [], outcome: null };
  const stop = await bridge().listen(SHUTDOWN_STAGE, (p) => {
    const s = p as Stage;
    const cur = shutdown.value;
    if (cur) shutdown.value = { ...cur, stages: [...cur.stages, s] };
  });
  // Never fails: what the core could not write stays in the browser-storage copy.
  await saveNow();
  let outcome: ShutdownOutcome;
  try {
    outcome = await shell.shutdownSafely();
  } catch {
    outcome = "cascade_error";
  }
  stop();
  const cur = shutdown.value;
  shutdown.value = { stages: cur?.stages ?? [], outcome };
  const wait = Math.max(0, MIN_VIEW_MS - (now() - began));
  await new Promise((r) => setTimeout(r, wait));
  await close().catch(ignoreFailure("the core has ended its work; a window that cannot close itself shows the outcome until the process ends"));
  return outcome;
}

export async function watchShutdown(): Promise<void> {
  let started = false;
  await bridge().listen(SHUTDOWN_STARTED, () => {
    if (started) return;
    started = true;
    void runShutdown();
  });
}

export function ShutdownView() {
  const s = shutdown.value;
  if (!s) return null;
  return (
    <div class="modal-backdrop shutdown" role="alertdialog" aria-modal="true" aria-label={t("shutdown.title")}>
      <div class="modal shutdown-box">
        <div class="shutdown-head">
          {s.outcome ? <Icon name={s.outcome === "clean" ? "check" : "warning"} size={22} /> : <span class="spinner" aria-hidden="true" />}
          <h2>{s.outcome ? t(OUTCOME_TEXT[s.outcome]) : t("shutdown.title")}</h2>
        </div>
        <p class="muted">{s.outcome ? t("shutdown.closing") : t("shutdown.lead")}</p>
        <ol class="stages">
          {s.stages.map((st, i) => (
            <li key={i} class={`stage stage-${st.status}`}>
              <span class="stage-name">{STAGE_TEXT[st.stage] ? t(STAGE_TEXT[st.stage]) : st.stage}</span>
              <span class="stage-status">{t(`shutdown.status.${st.status}` as MessageKey) || st.status}</span>
            </li>
          ))}
        </ol>
      </div>
    </div>
  );
}
