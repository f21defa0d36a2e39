// A turn asked again (Retry, Regenerate) reads as versions of one answer:
// the question once, and its answers one at a time with "2 / 3" and
// previous and next. What is stored keeps each attempt as its own turn; only
// what the list shows is folded.
import { computed } from "@preact/signals";
import { t } from "../../i18n/i18n";
import { IconButton } from "../../ui/controls";
import { chooseVersion, messages } from "../sessions/model";
import { type Message, attemptsOf } from "../sessions/records";

const attempts = computed(() => attemptsOf(messages.value));

// The version shown is another message, drawn in a row of its own: the focus
// goes to the same control under it once it is drawn, or to the other one
// where the first version or the last has come and the control is disabled.
function keepFocus(firstId: string, pressed: "previous" | "next"): void {
  setTimeout(() => {
    const group = document.querySelector(`[data-versions="${firstId}"]`);
    const button = (step: string) => group?.querySelector<HTMLButtonElement>(`[data-step="${step}"]:not([disabled])`);
    (button(pressed) ?? button(pressed === "previous" ? "next" : "previous"))?.focus();
  }, 0);
}

// "2 / 3" with previous and next under an answer that has versions.
export function Versions({ m }: { m: Message }) {
  const all = attempts.value;
  const first = [...all].find(([, turns]) => turns.includes(m.turnId));
  if (!first || first[1].length < 2) return null;
  const [firstId, turns] = first;
  const at = turns.indexOf(m.turnId);
  const go = (i: number, pressed: "previous" | "next") => {
    void chooseVersion(firstId, { turnId: turns[i], of: turns.length });
    keepFocus(firstId, pressed);
  };
  return (
    <span class="versions" role="group" aria-label={t("chat.versions")} data-versions={firstId}>
      <IconButton
        icon="chevron"
        class="flip"
        label={t("chat.versionPrevious")}
        data-step="previous"
        disabled={at === 0}
        onClick={() => go(at - 1, "previous")}
      />
      <span class="versions-at">{t("chat.versionOf", { n: at + 1, of: turns.length })}</span>
      <IconButton icon="chevron" label={t("chat.versionNext")} data-step="next" disabled={at === turns.length - 1} onClick={() => go(at + 1, "next")} />
    </span>
  );
}
