// Asks before a message the injection guard flagged goes anywhere: what the
// guard said and how sure it was, then "Don't send" or "Send anyway".
import { formatNumber, t } from "../../i18n/i18n";
import { Button, Modal } from "../../ui/controls";
import { injectionQuestion } from "./injection";

export function InjectionAsk() {
  const q = injectionQuestion.value;
  if (!q) return null;
  const confidence = `${formatNumber(Math.round(q.confidence * 100))} %`;
  return (
    <Modal
      title={t("chat.injectionTitle")}
      onClose={() => q.answer(false)}
      footer={
        <>
          <Button variant="primary" onClick={() => q.answer(false)}>
            {t("chat.injectionBlock")}
          </Button>
          <Button variant="ghost" onClick={() => q.answer(true)}>
            {t("chat.injectionAllow")}
          </Button>
        </>
      }
    >
      <p class="confirm-body">{t("chat.injectionBody")}</p>
      <p class="injection-verdict">{t("chat.injectionVerdict", { confidence })}</p>
    </Modal>
  );
}
