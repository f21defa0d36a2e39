// Asks before a question with personal data is searched on the web: with the
// masked query, without web results, or not at all.
import { providerName, t } from "../../i18n/i18n";
import { Button, Modal } from "../../ui/controls";
import { searchQuestion } from "./web-search";

export function SearchAsk() {
  const q = searchQuestion.value;
  if (!q) return null;
  const service = providerName(q.provider);
  return (
    <Modal
      wide
      title={t("chat.searchAskTitle", { service })}
      onClose={() => q.answer("cancel")}
      footer={
        <>
          <Button variant="ghost" onClick={() => q.answer("cancel")}>
            {t("chat.searchAskCancel")}
          </Button>
          <Button variant="ghost" onClick={() => q.answer("skip")}>
            {t("chat.searchAskSkip")}
          </Button>
          <Button variant="primary" icon="search" onClick={() => q.answer("search")}>
            {t("chat.searchAskSearch")}
          </Button>
        </>
      }
    >
      <p class="confirm-body">{t("chat.searchAskBody", { service })}</p>
      <div class="send-preview" tabIndex={0}>
        <div class="send-message send-search">
          <span class="send-role">{t("chat.confirmSearch", { service })}</span>
          <div class="send-text">{q.query}</div>
        </div>
      </div>
    </Modal>
  );
}
