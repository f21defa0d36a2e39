// The parts of a chat turn: the privacy layers in force, the question before
// an external send, the local and external streams, the stop, and the seal
// with its interaction-log rows. The turn itself runs them in order (turn.ts).
import { batch, effect } from "@preact/signals";
import { external, inference, interactionLog, privacy } from "../../bridge/commands";
import { bridge } from "../../bridge/core";
import { ignoreFailure } from "../../bridge/ignore-failure";
import type { ChatStreamEvent, InferenceEvent, InferenceMessage, ScrubResult, SealReceipt } from "../../bridge/types";
import type { PrivacyFilterPreferences } from "../../bridge/types";
import { prefs, profileId, reportError } from "../../state/store";
import { t } from "../../i18n/i18n";
import { BUILTINS, custom } from "../personas/model";
import { type Route, type TurnFacts, placeholdersIn, ulid } from "../sessions/records";
import { adapterError, localStreamError, turnError } from "./turn-errors";
import { LiveFrame } from "./live-frame";
import { live } from "../../state/choices";
import { liveText, liveThinking, sendQuestion, type SendQuestion } from "./state";
import { SEARCH_EVENTS, type SearchChoice, searchQuestion } from "./web-search";
import { injectionQuestion } from "./injection";

export const INFERENCE_EVENT = "inference://stream";
export const EXTERNAL_EVENT = "external_chat_delta";
export const GUARD_OFF = "INJECTION_GUARD_OFF";
export const DEBERTA_GUARD = "protectai_deberta_prompt_injection_v2";
// The word earlier versions stored for the same classifier.
const DEBERTA_GUARD_BEFORE = "DEBERTA_INJECTION_v2";
// The guard's verdict on a message that tries to take over the model.
export const INJECTION_DETECTED = "INJECTION_DETECTED";
export const DEFAULT_SCRUBBER = "ORMA_PII_BUILTIN_v1";
// A stream that has ended meanwhile needs no abort; the answer shows as
// stopped either way.
const STREAM_ENDED = "the stream has ended already";

export function bypassActive(now = Date.now(), pf = prefs.value?.privacyFilter): boolean {
  if (!pf?.piiBypassEnabled) return false;
  return pf.piiBypassExpiresAt === null || pf.piiBypassExpiresAt > now;
}

// The guard the settings choose, a setting saved under the older word read as
// the classifier it named.
export function guardIn(pf: PrivacyFilterPreferences | undefined): string {
  const guard = pf?.injectionGuardModel || GUARD_OFF;
  return guard === DEBERTA_GUARD_BEFORE ? DEBERTA_GUARD : guard;
}

export function activeLayers(): string[] {
  const raw = localStorage.getItem("ormalux.privacy.layers");
  if (!raw) return ["global"];
  try {
    const layers = JSON.parse(raw) as string[];
    return layers.length ? layers : ["global"];
  } catch {
    return ["global"];
  }
}

// Whether external sends go without asking: the user's switch, for its time.
export function confirmSkipActive(now = Date.now()): boolean {
  const pf = prefs.value?.privacyFilter;
  if (!pf?.confirmBypassEnabled) return false;
  return pf.confirmBypassExpiresAt === null || pf.confirmBypassExpiresAt > now;
}

// Shows what is about to leave and waits for the user's Send or Cancel.
export function askToSend(q: Omit<SendQuestion, "answer">): Promise<boolean> {
  return new Promise((resolve) => {
    sendQuestion.value = {
      ...q,
      answer: (send) => {
        sendQuestion.value = null;
        resolve(send);
      },
    };
  });
}

export function personaName(id: string | null): string {
  const own = custom.value.find((p) => p.id === id);
  if (own) return own.displayName;
  const b = BUILTINS.find((p) => p.id === id) ?? BUILTINS[0];
  return t(b.nameKey);
}

export interface StreamOutcome {
  text: string;
  tokensIn: number | null;
  tokensOut: number | null;
  firstTokenMs: number | null;
  stopped: boolean;
  // The text reached the provider (an external turn the core took on).
  sent: boolean;
  stopReason?: string;
  error: { message: string; code: string } | null;
  thinking: string;
  citations: Array<{ url: string; title: string | null }>;
  toolCalls: Array<{ id: string; name: string; args: string }>;
}

// The streamed answer is drawn once per event delivery, however many deltas
// it brought; the frame each text delta reached the screen with is kept as a
// performance mark (the page's latency figures are read from these).
const TOKEN_MARK = "ormalux:token-painted";
const liveFrame = new LiveFrame(
  (text, thinking) =>
    batch(() => {
      liveText.value = text;
      liveThinking.value = thinking;
    }),
  (textDeltas) => {
    for (let i = 0; i < textDeltas; i++) performance.mark(TOKEN_MARK);
  },
);

// A new stream's outcome; the live answer starts afresh with it.
function emptyOutcome(): StreamOutcome {
  liveFrame.start();
  return {
    text: "",
    tokensIn: null,
    tokensOut: null,
    firstTokenMs: null,
    stopped: false,
    sent: false,
    error: null,
    thinking: "",
    citations: [],
    toolCalls: [],
  };
}

// The stream has closed: its whole text shows while the turn finishes.
function closeLive(out: StreamOutcome): StreamOutcome {
  liveFrame.flush();
  out.text = liveFrame.text;
  out.thinking = liveFrame.thinking;
  return out;
}

// Called once, at the stream's first event that is not a failure: the
// runtime or the provider has taken the request.
function once(f: () => void): () => void {
  let called = false;
  return () => {
    if (!called) ((called = true), f());
  };
}

// Events are buffered until the request id is known, then filtered on it.
// The first token's time counts from `sentAt`, when the text left for the model.
export async function streamLocal(model: string, msgs: InferenceMessage[], sentAt: number, onTaken: () => void): Promise<StreamOutcome> {
  const out = emptyOutcome();
  const taken = once(onTaken);
  let requestId: string | null = null;
  const early: InferenceEvent[] = [];
  let finish: () => void = () => undefined;
  const closed = new Promise<void>((r) => (finish = r));
  const handle = (e: InferenceEvent) => {
    if (e.type === "token") {
      taken();
      if (out.firstTokenMs === null) out.firstTokenMs = Date.now() - sentAt;
      liveFrame.addText(e.text);
    } else if (e.type === "done") {
      taken();
      out.tokensOut = e.totalTokens;
      finish();
    } else if (e.type === "aborted") {
      out.stopped = true;
      finish();
    } else {
      // The words that arrived stay, as after a Stop, with the reason beside them.
      out.error = localStreamError(e.code, e.message, out.firstTokenMs !== null);
      finish();
    }
  };
  performance.clearMarks(TOKEN_MARK);
  const unlisten = await bridge().listen(INFERENCE_EVENT, (p) => {
    const e = p as InferenceEvent;
    if (requestId === null) early.push(e);
    else if (e.requestId === requestId) handle(e);
  });
  try {
    const started = await inference.start({ model, messages: msgs });
    requestId = started.requestId;
    const cur = live.value;
    if (cur) live.value = { ...cur, requestId, stage: "streaming" };
    for (const e of early.splice(0)) if (e.requestId === requestId) handle(e);
    if (live.value?.stopRequested) void inference.abort(requestId).catch(ignoreFailure(STREAM_ENDED));
    await closed;
  } catch (e) {
    out.error = turnError("err.startFailed", e);
  } finally {
    unlisten();
  }
  return closeLive(out);
}

// Subscribed before the call: the first deltas may come before its answer.
export async function streamExternal(
  turnId: string,
  provider: string,
  model: string,
  system: string,
  msgs: Array<{ role: string; content: string }>,
  sentAt: number,
  onTaken: () => void,
): Promise<StreamOutcome> {
  const out = emptyOutcome();
  const taken = once(onTaken);
  let finish: () => void = () => undefined;
  const closed = new Promise<void>((r) => (finish = r));
  const tools = new Map<string, { id: string; name: string; args: string }>();
  let unsent = false;
  // Stop ends the turn on the page at once: what arrived so far is kept and
  // later deltas of the turn are no longer heard.
  const stopWatch = effect(() => {
    if (live.value?.turnId === turnId && live.value.stopRequested) {
      out.stopped = true;
      finish();
    }
  });
  const unlisten = await bridge().listen(EXTERNAL_EVENT, (p) => {
    const e = p as ChatStreamEvent;
    if (e.turn_id !== turnId) return;
    if (e.kind !== "stream_error") taken();
    switch (e.kind) {
      case "text_chunk":
        if (out.firstTokenMs === null) out.firstTokenMs = Date.now() - sentAt;
        liveFrame.addText(e.text);
        break;
      case "thinking_chunk":
        liveFrame.addThinking(e.text);
        break;
      case "tool_call_start":
        tools.set(e.tool_id, { id: e.tool_id, name: e.name, args: "" });
        break;
      case "tool_call_args_chunk": {
        const tc = tools.get(e.tool_id);
        if (tc) tc.args += e.args_chunk;
        break;
      }
      case "citation":
        if (!out.citations.some((c) => c.url === e.url)) out.citations.push({ url: e.url, title: e.title ?? null });
        break;
      case "stream_end":
        out.tokensIn = e.usage?.inputTokens ?? null;
        out.tokensOut = e.usage?.outputTokens ?? null;
        out.stopReason = e.stop_reason.kind;
        finish();
        break;
      case "stream_error":
        out.error = adapterError(e.error);
        // without a key the request was never made
        if (e.error.kind === "not_configured") unsent = true;
        finish();
        break;
      default:
        break;
    }
  });
  try {
    const started = await external.chatStart({ turnId, profileId: profileId.value, providerId: provider, model, messages: msgs, system });
    out.sent = started.accepted && !unsent;
    const cur = live.value;
    if (cur && !cur.stopRequested) live.value = { ...cur, stage: "streaming" };
    await closed;
    out.sent = out.sent && !unsent;
  } catch (e) {
    out.error = turnError("err.startFailed", e);
  } finally {
    stopWatch();
    unlisten();
  }
  out.toolCalls = [...tools.values()];
  return closeLive(out);
}

// Stops the running turn: a send still waiting for its confirmation is
// cancelled, a flagged message is not sent, the local stream is aborted by
// its id, the external call by its turn (the page stops listening to that
// turn at once either way).
export async function stopTurn(): Promise<void> {
  const cur = live.value;
  if (!cur || cur.stopRequested) return;
  const asking = sendQuestion.value;
  if (asking) {
    asking.answer(false);
    return;
  }
  const flagged = injectionQuestion.value;
  if (flagged) {
    flagged.answer(false);
    return;
  }
  const searching = searchQuestion.value;
  if (searching) {
    searching.answer("cancel");
    return;
  }
  live.value = { ...cur, stopRequested: true };
  if (cur.route === "local" && cur.requestId) await inference.abort(cur.requestId).catch(ignoreFailure(STREAM_ENDED));
  else if (cur.route === "external") await external.abortTurn(cur.turnId).catch(ignoreFailure(STREAM_ENDED));
}

export type TurnOutcome = "answered" | "stopped" | "failed";

export const TURN_EVENTS = {
  send: "audit.ai_chat.send",
  receive: "audit.ai_chat.receive",
  blocked: "audit.privacy_filter.injection_blocked",
  allowed: "audit.privacy_filter.injection_allowed",
} as const;
// The inference model of a turn that runs on the external route alone.
export const LOCAL_DISABLED = "LOCAL_DISABLED";

// What each seal of a turn names, as the turn chose it at its start: its
// models and route, the filter and the guard in force with their findings,
// the chat and the message that answers.
export interface TurnSealFacts {
  profileId: string | null;
  sessionId: string;
  answerId: string;
  model: string;
  route: Route;
  provider: string;
  scrubber: string;
  bypass: boolean;
  guard: string;
  scrub: ScrubResult | null;
  injection: { verdict: string; confidence: number } | null;
  personaId: string | null;
}

// What the send names besides: the context the turn gathered.
export interface SendRecord extends TurnSealFacts {
  ctx: { ragHits: number; searchResults: number; searchPayload: unknown };
}

export interface TurnRecord extends SendRecord {
  facts: TurnFacts;
  clean: string;
  answerText: string;
  // The answer went through the reveal.
  revealed: boolean;
  userAt: number;
  outcome: TurnOutcome;
}

// Every seal of a turn, its search choice's too, is built here from the
// turn's facts; `stages` are the pipeline's stages run by then.
export function turnSeal(eventType: string, f: TurnSealFacts, stages: string[]): Record<string, unknown> {
  const local = f.route === "local";
  const guarded = f.guard !== GUARD_OFF && f.injection !== null;
  return {
    eventType,
    profileId: f.profileId,
    inferenceModel: local ? f.model : LOCAL_DISABLED,
    scrubberModel: f.scrubber,
    routeDestination: local ? "local" : f.provider,
    userPiiBypass: f.bypass,
    injectionGuardModel: f.guard,
    interactionId: f.answerId,
    sessionId: f.sessionId,
    cleanQueryHash: f.scrub?.cleanQueryHash,
    queryHash: f.scrub?.queryHash,
    roundtripMapHash: f.scrub?.roundtripMapHash,
    piiCount: f.scrub?.piiCount ?? 0,
    categoryCounts: f.scrub?.categoryCounts ?? {},
    activeLayerManifest: f.scrub?.activeLayerManifest,
    injectionVerdict: guarded ? f.injection?.verdict : undefined,
    injectionConfidence: guarded ? f.injection?.confidence : undefined,
    stagesExecuted: stages,
    personaId: f.personaId ?? BUILTINS[0].id,
    externalModelId: local ? undefined : f.model,
    externalProviderId: local ? undefined : f.provider,
    riskTier: local ? "low" : "medium",
    approved: true,
  };
}

// The stages up to the send: the web search, then the local runtime's
// answer or the provider's.
function stagesSent(r: SendRecord): string[] {
  return [...(r.ctx.searchResults ? ["web_search"] : []), r.route === "local" ? "local_plan" : "external"];
}

// Sent: what left, and where to. Received: what of the answer the reveal
// put back.
function sendSeal(r: SendRecord): Record<string, unknown> {
  return { ...turnSeal(TURN_EVENTS.send, r, stagesSent(r)), webSearchPayload: r.ctx.searchPayload ?? undefined };
}

function receiveSeal(r: TurnRecord): Record<string, unknown> {
  const stages = [...stagesSent(r), ...(r.revealed ? ["local_revoice"] : [])];
  return { ...turnSeal(TURN_EVENTS.receive, r, stages), piiCountInbound: r.revealed ? placeholdersIn(r.answerText).length : undefined };
}

// A seal the core refuses leaves the step standing; the user is told the
// record is missing.
export function seal(request: Record<string, unknown>): Promise<SealReceipt | null> {
  return privacy.sealEvent(request).catch((e) => (reportError(t("chat.sealFailed"), e), null));
}

// The send, sealed once the runtime or the provider has taken the request.
export function sealSend(r: SendRecord): Promise<SealReceipt | null> {
  return seal(sendSeal(r));
}

// An injection warning obeyed (nothing leaves) or overridden (the turn goes
// on); no stage has run yet.
export async function sealInjectionChoice(send: boolean, f: TurnSealFacts): Promise<void> {
  const event = send ? TURN_EVENTS.allowed : TURN_EVENTS.blocked;
  await seal({ ...turnSeal(event, f, []), riskTier: send ? "high" : "medium", approved: send });
}

// The user's answer to a search with a masked question, naming the search
// service it would go to.
export async function sealSearchChoice(choice: SearchChoice, service: string, f: TurnSealFacts): Promise<void> {
  await seal({ ...turnSeal(SEARCH_EVENTS[choice], f, []), externalProviderId: service, approved: choice === "search" });
}

interface LogRow {
  direction: string;
  actor: string;
  content: string;
  tokensIn: number | null;
  tokensOut: number | null;
  latencyMs: number | null;
  at: number;
}

// The interaction-log rows: what went out, and the answer row with what
// arrived; a failed turn with no text has none.
function logRows(r: TurnRecord): LogRow[] {
  const local = r.route === "local";
  const rows: LogRow[] = [
    {
      direction: local ? "user_to_local" : "user_to_api",
      actor: "user",
      content: r.clean,
      tokensIn: null,
      tokensOut: null,
      latencyMs: null,
      at: r.userAt,
    },
  ];
  if (r.answerText) {
    rows.push({
      direction: local ? "local_to_user" : "api_to_local",
      actor: local ? "local_model" : "api_model",
      content: r.answerText,
      tokensIn: r.facts.tokensIn ?? null,
      tokensOut: r.facts.tokensOut ?? null,
      latencyMs: r.facts.latencyMs ?? null,
      at: Date.now(),
    });
  }
  return rows;
}

// The turn's receive (unless it failed) after its send, `sending` when the
// send was sealed as the request was taken, and its interaction-log rows,
// the question's row linked to the send and the answer's to the receive.
// Answers the last seal that was made.
export async function recordTurn(r: TurnRecord, sending: Promise<SealReceipt | null> | null): Promise<SealReceipt | null> {
  const local = r.route === "local";
  const sent = await (sending ?? sealSend(r));
  const received = r.outcome === "failed" ? null : await seal(receiveSeal(r));
  const rows = logRows(r);
  for (const [i, row] of rows.entries()) {
    const linked = i === 0 ? sent : (received ?? sent);
    const line = JSON.stringify({
      schemaVersion: 1,
      interactionId: ulid(row.at),
      sessionId: r.sessionId,
      timestampMs: row.at,
      direction: row.direction,
      actor: row.actor,
      model: { name: r.model, route: local ? "local" : "api", version: local ? "local" : r.provider },
      content: row.content,
      contentClass: row.actor === "user" ? "raw_user" : "raw_assistant",
      tokensIn: row.tokensIn,
      tokensOut: row.tokensOut,
      latencyMs: row.latencyMs,
      linkedAuditSeal: linked?.sealHash ?? "",
    });
    await interactionLog.append(line).catch(ignoreFailure("a row the log refuses leaves the turn and its seal as they are"));
  }
  return received ?? sent;
}
