// The conversation: its header with the route, model and persona, the
// messages, the composer and the inspector of the selected turn.
import { computed, signal, useSignal } from "@preact/signals";
import { Component } from "preact";
import { useEffect, useRef } from "preact/hooks";
import { prefs, reportError, updatePrefs } from "../../state/store";
import { formatNumber, formatRemaining, formatTime, providerName, t } from "../../i18n/i18n";
import { Badge, Button, Empty, IconButton, Modal, Select } from "../../ui/controls";
import { Icon } from "../../ui/icons";
import { keyOf } from "../../ui/keys";
import { Markdown, copyText } from "../../ui/markdown";
import { VirtualList } from "../../ui/virtual-list";
import { JumpLatest } from "./JumpLatest";
import { Versions } from "./versions";
import { BUILTINS, custom, shownPersonaName } from "../personas/model";
import { type Message, restoredWords } from "../sessions/records";
import { currentId, currentMeta, messages, scopeOf, shown as shownVersions, skippedLines } from "../sessions/model";
import { rememberChoice } from "./choice";
import { Inspector } from "./Inspector";
import { SearchAsk } from "./SearchAsk";
import { InjectionAsk } from "./InjectionAsk";
import { ContextSwitches } from "./switches";
import { WebSourceLink } from "./WebSourceLink";
import type { WebSource } from "./web-search";
import { bypassActive, stopTurn } from "./pipeline";
import { resendTurn, sendTurn } from "./turn";
import { CHAT_PROVIDERS, DEFAULT_MODELS, externalModel, externalProvider, live, localModel, localModels } from "../../state/choices";
import { draft, followTick, inspectorOpen, liveText, liveThinking, passages, personaId, route, scrolledAway, selectedTurn, sendQuestion } from "./state";

export const composerRef = { focus: () => undefined as void };

// The last turn's id (its answer can be regenerated) and the user message
// being edited; rows read these instead of the whole list.
const lastTurnId = computed(() => messages.value.at(-1)?.turnId ?? null);
const editing = signal<{ turnId: string; text: string } | null>(null);

function UserEditor({ m }: { m: Message }) {
  const e = editing.value!;
  const send = () => {
    const text = e.text.trim();
    if (!text || live.value) return;
    editing.value = null;
    void resendTurn(m.turnId, text);
  };
  return (
    <div class="msg-edit">
      <textarea
        class="input textarea"
        aria-label={t("chat.editResend")}
        rows={3}
        value={e.text}
        ref={(el) => el?.focus()}
        onInput={(ev) => (editing.value = { ...e, text: ev.currentTarget.value })}
        onKeyDown={(ev) => {
          if (keyOf(ev) === "Enter" && !ev.shiftKey && !ev.isComposing) {
            ev.preventDefault();
            send();
          } else if (keyOf(ev) === "Escape") {
            ev.stopPropagation();
            editing.value = null;
          }
        }}
      />
      <div class="row gap">
        <Button small variant="ghost" onClick={() => (editing.value = null)}>
          {t("common.cancel")}
        </Button>
        <Button small variant="primary" icon="send" disabled={!e.text.trim() || live.value !== null} onClick={send}>
          {t("chat.resend")}
        </Button>
      </div>
    </div>
  );
}

// Whether the live answer has text or thinking yet: the live row renders
// again only when these change, while the growing text itself goes to the
// page through its Markdown's own subscription (and the thinking's text node).
const liveHasText = computed(() => liveText.value !== "");
const liveHasThinking = computed(() => liveThinking.value !== "");

const showInspector = (m: Message) => ((selectedTurn.value = m.turnId), (inspectorOpen.value = true));

function UserMessage({ m, selected, busy }: { m: Message; selected: boolean; busy: boolean }) {
  return (
    <article class={`msg msg-user ${selected ? "is-selected" : ""}`} aria-label={t("chat.you")}>
      <div class="msg-bubble">
        <div class="msg-text">{m.content}</div>
      </div>
      <div class="msg-foot">
        <span>{formatTime(m.timestampMs)}</span>
        {!busy && (
          <button type="button" class="link-btn" onClick={() => (editing.value = { turnId: m.turnId, text: m.content })}>
            <Icon name="edit" size={13} />
            {t("chat.editResend")}
          </button>
        )}
        {m.facts?.placeholders && m.facts.placeholders.length > 0 && (
          <button type="button" class="chip" onClick={() => showInspector(m)}>
            <Icon name="shield" size={13} />
            {t("chat.protected", { n: m.facts.placeholders.length })}
          </button>
        )}
      </div>
    </article>
  );
}

// The answer itself: its error, its text (the live one as it grows), or the
// dots while it is awaited. The live answer's Markdown is in the row from the
// start, empty until the first token: that token only adds its text, rather
// than mount the renderer's part of the row while the answer streams. The
// parts keep their places (a fragment of two), so the Markdown stays the same
// one when the dots go.
function AnswerBody({ m, isLive, text, hasText }: { m: Message; isLive: boolean; text: string; hasText: boolean }) {
  const shown = isLive ? (
    <Markdown source={liveText} />
  ) : hasText ? (
    <Markdown text={text} marks={restoredWords(m)} marksTitle={t("chat.restoredHint")} />
  ) : null;
  // An answer cut short keeps the words that came, the reason below them;
  // the developer's code is in the turn's details.
  const after = m.error ? (
    <div class="turn-error" role="alert">
      <Icon name="warning" size={17} />
      <div class="turn-error-msg">{m.error.message}</div>
    </div>
  ) : isLive && !hasText ? (
    <div class="typing" aria-label={t("chat.preparing")}>
      <span />
      <span />
      <span />
      <em>{live.value?.stage === "preparing" ? t("chat.preparing") : t("chat.waiting")}</em>
    </div>
  ) : null;
  return (
    <>
      {shown}
      {after}
    </>
  );
}

// The documents an answer drew on, then the web pages. A chip whose passages
// this run still holds opens them under the row; one from an earlier run is
// a plain name. A page opens in the system's browser.
function AnswerSources({ sources, web, turnId }: { sources: string[]; web: WebSource[]; turnId: string }) {
  const opened = useSignal<string | null>(null);
  const open = opened.value;
  const hits = passages.value[turnId] ?? [];
  const shown = open ? hits.filter((h) => h.docPath === open) : [];
  return (
    <>
      <div class="sources" aria-label={t("chat.sources")}>
        <Icon name="knowledge" size={13} />
        <span>{t("chat.sources")}:</span>
        {sources.map((d) =>
          hits.some((h) => h.docPath === d) ? (
            <button
              key={d}
              type="button"
              class={`source ${open === d ? "is-open" : ""}`}
              aria-expanded={open === d}
              onClick={() => (opened.value = open === d ? null : d)}
            >
              {d}
            </button>
          ) : (
            <span key={d} class="source">
              {d}
            </span>
          ),
        )}
        {web.map((w) => (
          <WebSourceLink key={w.url} source={w} />
        ))}
      </div>
      {shown.length > 0 && (
        <div class="source-passages" aria-label={t("chat.passagesOf", { doc: open ?? "" })}>
          {shown.map((h) => (
            <blockquote key={h.chunkId} class="source-passage">
              {h.text}
            </blockquote>
          ))}
        </div>
      )}
    </>
  );
}

function FootButton({ icon, label, onClick }: { icon: "refresh" | "copy" | "inspector"; label: string; onClick: () => void }) {
  return (
    <button type="button" class="link-btn" onClick={onClick}>
      <Icon name={icon} size={13} />
      {label}
    </button>
  );
}

// A finished answer's time, figures and actions.
function AnswerFoot({ m, text, busy }: { m: Message; text: string; busy: boolean }) {
  return (
    <div class="msg-foot">
      <span>{formatTime(m.timestampMs)}</span>
      {m.stopped && <Badge tone="warn">{t("chat.stopped")}</Badge>}
      {m.facts?.tokensOut != null && <span>{t("chat.tokens", { n: formatNumber(m.facts.tokensOut) })}</span>}
      {!m.error && text && <FootButton icon="copy" label={t("common.copy")} onClick={() => copyText(text)} />}
      {!busy && (m.error || m.stopped) ? (
        <FootButton icon="refresh" label={t("chat.retry")} onClick={() => void resendTurn(m.turnId)} />
      ) : !busy && lastTurnId.value === m.turnId ? (
        <FootButton icon="refresh" label={t("chat.regenerate")} onClick={() => void resendTurn(m.turnId)} />
      ) : null}
      <FootButton icon="inspector" label={t("chat.details")} onClick={() => showInspector(m)} />
      <Versions m={m} />
    </div>
  );
}

function MessageView({ m }: { m: Message }) {
  const isLive = live.value?.messageId === m.id;
  const text = isLive ? "" : m.content;
  const hasText = isLive ? liveHasText.value : !!text;
  const hasThinking = isLive ? liveHasThinking.value : !!m.thinking;
  const selected = selectedTurn.value === m.turnId;
  const busy = live.value !== null;
  if (m.role === "user") {
    if (editing.value?.turnId === m.turnId)
      return (
        <article class="msg msg-user" aria-label={t("chat.you")}>
          <UserEditor m={m} />
        </article>
      );
    return <UserMessage m={m} selected={selected} busy={busy} />;
  }
  return (
    <article class={`msg msg-assistant ${selected ? "is-selected" : ""}`} aria-label={shownPersonaName(m) || t("chat.assistant")}>
      <div class="msg-avatar" aria-hidden="true">
        <span class="brand-mark small" />
      </div>
      <div class="msg-main">
        <div class="msg-head">
          <span class="msg-author">{shownPersonaName(m) || t("chat.assistant")}</span>
          {m.modelName && <span class="msg-model">{m.modelName}</span>}
        </div>
        {hasThinking && (
          <details class="thinking">
            <summary>{t("chat.thinking")}</summary>
            <div class="thinking-text">{isLive ? liveThinking : m.thinking}</div>
          </details>
        )}
        <AnswerBody m={m} isLive={isLive} text={text} hasText={hasText} />
        {isLive && hasText && <span class="caret" aria-hidden="true" />}
        {!isLive && (m.facts?.sources?.length || m.facts?.webSources?.length) ? (
          <AnswerSources sources={m.facts.sources ?? []} web={m.facts.webSources ?? []} turnId={m.turnId} />
        ) : null}
        {m.citations && m.citations.length > 0 && (
          <ol class="citations">
            {m.citations.map((c) => (
              <li key={c.url}>
                <Icon name="external" size={12} /> {c.title || c.url}
              </li>
            ))}
          </ol>
        )}
        {!isLive && <AnswerFoot m={m} text={text} busy={busy} />}
      </div>
    </article>
  );
}

// A row renders again only when its message changes (or a signal it reads
// does): a token of the live answer leaves the other rows alone.
export class MessageRow extends Component<{ m: Message }> {
  shouldComponentUpdate(next: { m: Message }): boolean {
    return next.m !== this.props.m;
  }
  render() {
    return <MessageView m={this.props.m} />;
  }
}

function PrivacyBadge() {
  const now = useSignal(Date.now());
  useEffect(() => {
    const id = setInterval(() => (now.value = Date.now()), 1000);
    return () => clearInterval(id);
  }, []);
  const pf = prefs.value?.privacyFilter;
  if (bypassActive(now.value)) {
    const left = pf?.piiBypassExpiresAt ? pf.piiBypassExpiresAt - now.value : null;
    return (
      <Badge tone="warn">
        <Icon name="eye" size={13} />
        {left === null ? t("privacy.bypassOn") : t("privacy.bypassUntil", { left: formatRemaining(left) })}
      </Badge>
    );
  }
  return (
    <Badge tone="good">
      <Icon name="shield" size={13} />
      {t("privacy.filterOn")}
    </Badge>
  );
}

function Composer() {
  const area = useRef<HTMLTextAreaElement>(null);
  composerRef.focus = () => area.current?.focus();
  const busy = live.value !== null;
  // An empty box takes its one row from the style sheet, so it follows a
  // change of text size; a draft is measured, up to 240 px, when it changes
  // and when the text size does.
  const resize = () => {
    const el = area.current;
    if (!el) return;
    el.style.height = "auto";
    if (el.value) el.style.height = `${Math.min(el.scrollHeight, 240)}px`;
  };
  useEffect(resize, [draft.value, prefs.value?.fontSize, prefs.value?.textScale]);
  // Enter while an answer is still coming keeps the draft, and the control
  // says why until the answer has ended.
  const held = useSignal(false);
  useEffect(() => {
    if (!busy) held.value = false;
  }, [busy]);
  const send = () => {
    const text = draft.value;
    if (!text.trim()) return;
    if (busy) {
      held.value = true;
      return;
    }
    draft.value = "";
    void sendTurn(text);
  };
  return (
    <div class="composer">
      <div class="composer-box">
        <textarea
          ref={area}
          class="composer-input"
          data-focus-home
          rows={1}
          placeholder={t("chat.placeholder")}
          aria-label={t("chat.message")}
          value={draft.value}
          onInput={(e) => (draft.value = e.currentTarget.value)}
          onKeyDown={(e) => {
            if (keyOf(e) === "Enter" && !e.shiftKey && !e.isComposing) {
              e.preventDefault();
              send();
            }
          }}
        />
        {busy ? (
          <Button
            variant="danger"
            icon="stop"
            class="composer-send"
            onClick={() => void stopTurn()}
            title={t(held.value ? "chat.stillComingHint" : "chat.stopHint")}
          >
            <span aria-live="polite">{t(held.value ? "chat.stillComing" : "chat.stop")}</span>
          </Button>
        ) : (
          <Button variant="primary" icon="send" class="composer-send" disabled={!draft.value.trim()} onClick={send} title={t("chat.sendHint")}>
            {t("chat.send")}
          </Button>
        )}
      </div>
      <div class="composer-foot">
        <PrivacyBadge />
        <ContextSwitches onSearchChange={keepChoice} />
        <span class="composer-hint">{t("chat.keys")}</span>
      </div>
    </div>
  );
}

// The open chat keeps the route, model and persona chosen in it.
function keepChoice(): void {
  void rememberChoice().catch((e: unknown) => reportError(t("chat.choiceFailed"), e));
}

// A text as it leaves, the placeholders the filter put into it marked; one
// that was already written (a prompt's example) reads as plain text.
function Masked({ text, placeholders }: { text: string; placeholders: ReadonlySet<string> }) {
  return (
    <>{text.split(/(\[[A-Z][A-Z0-9_]*?_\d+\])/g).map((part, i) => (i % 2 === 1 && placeholders.has(part) ? <mark class="placeholder">{part}</mark> : part))}</>
  );
}

// What an external send is about to carry, and where, before it leaves:
// the system text (persona prompt, passages, web results) and every
// message, the chat so far as well as the new one.
function SendConfirm() {
  const q = sendQuestion.value;
  if (!q) return null;
  const placed = new Set(q.placeholders);
  // Under the bypass nothing was looked for, so there is no count to give.
  const notes = [
    ...(q.bypass ? [] : [placed.size > 0 ? t("chat.confirmReplaced", { n: placed.size }) : t("chat.confirmNothingReplaced")]),
    ...(q.documents > 0 ? [t("chat.confirmDocuments", { n: q.documents })] : []),
    ...(q.search ? [t("chat.confirmWebAfter")] : []),
  ];
  return (
    <Modal
      title={t("chat.confirmTitle", { provider: providerName(q.provider) })}
      onClose={() => q.answer(false)}
      footer={
        <>
          <Button variant="ghost" onClick={() => q.answer(false)}>
            {t("common.cancel")}
          </Button>
          <Button variant="primary" icon="send" onClick={() => q.answer(true)}>
            {t("chat.send")}
          </Button>
        </>
      }
    >
      <p class="confirm-body">
        {t("chat.confirmBody", { provider: providerName(q.provider), model: q.model })} {t(q.bypass ? "chat.confirmAsWritten" : "chat.confirmMasked")}
      </p>
      <p class="confirm-count">{t("chat.confirmMessages", { n: q.messages.length })}</p>
      {q.firstTimeOut > 0 && (
        <p class="confirm-first">
          <Icon name="warning" size={16} />
          {t("chat.confirmLocalHistory", { n: q.firstTimeOut, provider: providerName(q.provider) })}
        </p>
      )}
      {/* The query leaves first, and stays in view above the messages however long they are. */}
      {q.search && (
        <ol class="send-preview" tabIndex={0}>
          <li class="send-message send-search">
            <span class="send-role">{t("chat.confirmSearch", { service: providerName(q.search.provider) })}</span>
            <div class="send-text">
              <Masked text={q.search.query} placeholders={placed} />
            </div>
          </li>
        </ol>
      )}
      <ol class="send-preview" tabIndex={0} aria-label={t("chat.confirmText")}>
        {q.system && (
          <li class="send-message send-system">
            <span class="send-role">{t("chat.confirmSystem")}</span>
            <div class="send-text">
              <Masked text={q.system} placeholders={placed} />
            </div>
          </li>
        )}
        {q.messages.map((m, i) => (
          <li key={i} class="send-message">
            <span class="send-role">{t(m.role === "user" ? "chat.you" : "chat.assistant")}</span>
            <div class="send-text">
              <Masked text={m.content} placeholders={placed} />
            </div>
          </li>
        ))}
      </ol>
      {notes.length > 0 && <p class="muted small confirm-notes">{notes.join(" ")}</p>}
    </Modal>
  );
}

export function ChatHeader() {
  const meta = currentMeta();
  const personaOptions = [...BUILTINS.map((b) => ({ value: b.id, label: t(b.nameKey) })), ...custom.value.map((p) => ({ value: p.id, label: p.displayName }))];
  const models = localModels.value.length ? localModels.value : localModel.value ? [localModel.value] : [];
  return (
    <header class="chat-head">
      <div class="chat-title">
        <h1>{meta?.title || t("chat.newTitle")}</h1>
        {meta && <span class="muted">{t("sessions.messages", { n: shownVersions.value.length })}</span>}
      </div>
      <div class="chat-controls">
        <div class="segmented" role="radiogroup" aria-label={t("chat.route")}>
          <button
            type="button"
            role="radio"
            aria-checked={route.value === "local"}
            disabled={live.value !== null}
            onClick={() => ((route.value = "local"), keepChoice())}
          >
            <Icon name="cpu" size={14} />
            {t("chat.local")}
          </button>
          <button
            type="button"
            role="radio"
            aria-checked={route.value === "external"}
            disabled={live.value !== null}
            onClick={() => ((route.value = "external"), keepChoice())}
          >
            <Icon name="globe" size={14} />
            {t("chat.external")}
          </button>
        </div>
        {route.value === "local" ? (
          models.length ? (
            <Select
              label={t("chat.model")}
              value={localModel.value}
              options={models.map((m) => ({ value: m, label: m }))}
              onChange={(v) => ((localModel.value = v), updatePrefs({ selectedLocalModel: v }), keepChoice())}
            />
          ) : (
            <span class="muted small">{t("chat.noModels")}</span>
          )
        ) : (
          <>
            <Select
              label={t("chat.provider")}
              value={externalProvider.value}
              options={CHAT_PROVIDERS.map((p) => ({ value: p, label: t(`provider.${p}`) }))}
              onChange={(v) => ((externalProvider.value = v), (externalModel.value = DEFAULT_MODELS[v] ?? ""), keepChoice())}
            />
            <input
              class="input input-small model-input"
              aria-label={t("chat.model")}
              value={externalModel.value}
              onInput={(e) => (externalModel.value = e.currentTarget.value)}
              onChange={keepChoice}
            />
          </>
        )}
        <Select
          label={t("chat.persona")}
          value={personaId.value ?? BUILTINS[0].id}
          options={personaOptions}
          onChange={(v) => ((personaId.value = v), updatePrefs({ activePersonaId: v }), keepChoice())}
        />
        <IconButton
          icon="inspector"
          label={t("inspector.toggle")}
          class={inspectorOpen.value ? "is-on" : ""}
          onClick={() => ((inspectorOpen.value = !inspectorOpen.value), updatePrefs({ inspectorOpen: inspectorOpen.value }))}
        />
      </div>
    </header>
  );
}

// Lines of the open chat's file that could not be read, named so that the
// user knows the chat is not whole and where its file is.
function SkippedLines() {
  const lines = skippedLines.value;
  const id = currentId.value;
  if (lines.length === 0 || !id) return null;
  return (
    <p class="chat-damaged" role="note">
      <Icon name="warning" size={15} />
      <span>{t("chat.unreadableLines", { n: lines.length, lines: lines.join(", "), file: `sessions/${scopeOf(id)}/${id}.jsonl` })}</span>
    </p>
  );
}

export function ChatView() {
  const list = messages.value;
  return (
    <section class={`chat ${inspectorOpen.value ? "with-inspector" : ""}`} aria-label={t("chat.conversation")}>
      <ChatHeader />
      <SkippedLines />
      {list.length === 0 ? (
        <div class="conversation-empty">
          <Empty icon="chat" title={t("chat.emptyTitle")} body={route.value === "local" ? t("chat.emptyLocal") : t("chat.emptyExternal")} />
        </div>
      ) : (
        <VirtualList
          items={shownVersions.value}
          keyOf={(m) => m.id}
          render={(m) => <MessageRow m={m} />}
          class="messages"
          label={t("chat.conversation")}
          follow={followTick.value}
          onAway={(away) => (scrolledAway.value = away)}
          busy={live.value !== null}
        />
      )}
      <JumpLatest />
      <Composer />
      {inspectorOpen.value && <Inspector />}
      <SendConfirm />
      <SearchAsk />
      <InjectionAsk />
    </section>
  );
}
