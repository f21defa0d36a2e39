// The notices under the title bar: what happened, with the code in a detail line.
import { t } from "../i18n/i18n";
import { dismiss, notices } from "../state/store";
import { Icon } from "./icons";

const ICON = { info: "info", success: "check", warning: "warning", error: "warning" } as const;
// The newest few only: older ones still run out on their own, but a burst of
// them does not push the chat out of the window.
const SHOWN = 3;

export function Notices() {
  return (
    <div class="notices" aria-live="polite">
      {notices.value.slice(-SHOWN).map((n) => (
        <div key={n.id} class={`notice notice-${n.tone}`} role={n.tone === "error" ? "alert" : "status"}>
          <Icon name={ICON[n.tone]} size={18} />
          <div class="notice-text">
            <div class="notice-title">{n.title}</div>
            {n.body && <div class="notice-body">{n.body}</div>}
            {n.detail && <div class="error-code">{n.detail}</div>}
            {n.action && (
              <button type="button" class="link-btn" onClick={() => (n.action!.run(), dismiss(n.id))}>
                {n.action.label}
              </button>
            )}
          </div>
          <button type="button" class="icon-btn notice-close" aria-label={t("common.close")} onClick={() => dismiss(n.id)}>
            <Icon name="close" size={14} />
          </button>
        </div>
      ))}
    </div>
  );
}
