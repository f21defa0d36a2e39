// The safe-shutdown view: the cascade's stages as they come, then its
// outcome while the window closes.
import type { ShutdownOutcome } from "../../bridge/types";
import type { MessageKey } from "../../i18n/en";
import { t } from "../../i18n/i18n";
import { Icon } from "../../ui/icons";
import { shutdown } from "./model";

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
