// Whenever the reader has scrolled away from the end of the conversation,
// streaming or not, a chip leads back to the latest message.
import { t } from "../../i18n/i18n";
import { messages } from "../sessions/model";
import { Icon } from "../../ui/icons";
import { followTick, scrolledAway } from "./state";

export function JumpLatest() {
  if (!scrolledAway.value || messages.value.length === 0) return null;
  return (
    <button type="button" class="jump-latest" onClick={() => followTick.value++}>
      <Icon name="chevron" size={14} />
      {t("chat.jumpLatest")}
    </button>
  );
}
