// Without a keyring, what the privacy filter found in a chat is held only
// until Ormalux closes: the chat says so once.
import type { ScrubResult } from "../../bridge/types";
import { t } from "../../i18n/i18n";
import { notify } from "../../state/store";

const told = new Set<string>();

export function noteHeldValues(scrub: ScrubResult, sessionId: string): void {
  if (!scrub.heldForRun || told.has(sessionId)) return;
  told.add(sessionId);
  notify({ tone: "warning", title: t("chat.heldForRun.title"), body: t("chat.heldForRun.body") });
}
