// A turn asked again (Retry, Regenerate) reads as versions of one answer:
// the question once, and its answers one at a time with "2 / 3" and
// previous and next. What is stored keeps each attempt as its own turn; only
// what the list shows is folded.
import { computed } from "@preact/signals";
import { t } from "../../i18n/i18n";
import { IconButton } from "../../ui/controls";
import { chooseVersion, chosenAttempts, messages } from "../sessions/model";
import type { Message, VersionChoice } from "../sessions/records";

// Every attempt of each turn, first to last, by the turn id of its first.
function allAttempts(list: readonly Message[]): Map<string, string[]> {
  const attempts = new Map<string, string[]>();
  for (const m of list) {
    if (m.role !== "user") continue;
    const first = m.redoOf ?? m.turnId;
    attempts.set(first, [...(attempts.get(first) ?? []), m.turnId]);
  }
  return attempts;
}

// The attempts of each turn that count as its versions: those that were
// answered. A failed attempt is left out where another was answered; a
// turn that only failed keeps its latest failure, so that the reason shows.
export function attemptsOf(list: readonly Message[]): Map<string, string[]> {
  const failed = new Set(list.filter((m) => m.role === "assistant" && m.error && !m.content.trim()).map((m) => m.turnId));
  const kept = new Map<string, string[]>();
  for (const [first, turns] of allAttempts(list)) {
    const answered = turns.filter((turn) => !failed.has(turn));
    kept.set(first, answered.length ? answered : [turns[turns.length - 1]]);
  }
  return kept;
}

// The messages the list shows: of a turn asked again only the version
// chosen (the latest, unless the reader went back to another), where its
// latest attempt stands.
export function shownMessages(list: readonly Message[], chosen: Readonly<Record<string, VersionChoice>>): Message[] {
  const versions = attemptsOf(list);
  const groups = new Map<string, { all: string[]; kept: string[] }>();
  for (const [first, all] of allAttempts(list)) for (const turn of all) groups.set(turn, { all, kept: versions.get(first)! });
  const ofTurn = new Map<string, Message[]>();
  for (const m of list) ofTurn.set(m.turnId, [...(ofTurn.get(m.turnId) ?? []), m]);
  const pick = (all: string[], kept: string[]) => {
    const c = chosen[all[0]];
    return c && c.of === kept.length && kept.includes(c.turnId) ? c.turnId : kept[kept.length - 1];
  };
  const out: Message[] = [];
  for (const m of list) {
    const g = groups.get(m.turnId);
    if (!g || g.all.length < 2) out.push(m);
    else if (m.role === "user" && m.turnId === g.all[g.all.length - 1]) out.push(...ofTurn.get(pick(g.all, g.kept))!);
  }
  return out;
}

const attempts = computed(() => attemptsOf(messages.value));
export const shown = computed(() => shownMessages(messages.value, chosenAttempts.value));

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
