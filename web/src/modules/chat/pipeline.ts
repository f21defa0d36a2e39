// One chat turn, in its fixed order: route and persona prompts, the privacy
// filter unless bypassed, the injection check unless the guard is off,
// optional document and web context, the local or external stream, then the
// reveal, the seal and the interaction-log rows.
import { batch, effect } from "@preact/signals";
import { external, inference, interactionLog, privacy, rag } from "../../bridge/commands";
import { bridge } from "../../bridge/core";
import { ignoreFailure } from "../../bridge/ignore-failure";
import type { ChatStreamEvent, InferenceEvent, InferenceMessage, ScrubResult, SealReceipt } from "../../bridge/types";
import { prefs, profileId, reportError } from "../../state/store";
import { t } from "../../i18n/i18n";
import { BUILTINS, custom, promptsFor } from "../personas/store";
import { type Message, type Route, type SessionMeta, type TurnFacts, placeholdersIn, titleFrom, ulid, newId } from "../sessions/model";
import { appendMessage, createSession, currentId, currentMeta, cutFrom, messages, saveMeta } from "../sessions/store";
import { adapterError, localStreamError, turnError } from "./errors";
import { LiveFrame } from "./live-frame";
import { runtimeAnswered } from "./runtime";
import {
  draft,
  externalModel,
  externalProvider,
  followTick,
  live,
  liveText,
  liveThinking,
  localModel,
  personaId,
  ragCorpus,
  ragEnabled,
  route,
  searchProvider,
  selectedTurn,
  sendQuestion,
  type SendQuestion,
} from "./state";

export const INFERENCE_EVENT = "inference://stream";
export const EXTERNAL_EVENT = "external_chat_delta";
export const GUARD_OFF = "INJECTION_GUARD_OFF";
export const DEFAULT_SCRUBBER = "ORMA_PII_BUILTIN_v1";
const HISTORY_TURNS = 20;
// A stream that has ended meanwhile needs no abort; the answer shows as
// stopped either way.
const STREAM_ENDED = "the stream has ended already";

export function bypassActive(now = Date.now()): boolean {
  const pf = prefs.value?.privacyFilter;
  if (!pf?.piiBypassEnabled) return false;
  return pf.piiBypassExpiresAt === null || pf.piiBypassExpiresAt > now;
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
function askToSend(q: Omit<SendQuestion, "answer">): Promise<boolean> {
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

function personaName(id: string | null): string {
  const own = custom.value.find((p) => p.id === id);
  if (own) return own.displayName;
  const b = BUILTINS.find((p) => p.id === id) ?? BUILTINS[0];
  return t(b.nameKey);
}

interface StreamOutcome {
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

// The streamed answer reaches the screen at most once per frame, however
// many deltas arrived since the last one; each text delta's paint time is
// kept as a performance mark (the page's latency figures are read from these).
const TOKEN_MARK = "ormalux:token-painted";
const liveFrame = new LiveFrame((text, thinking, textDeltas) => {
  batch(() => {
    liveText.value = text;
    liveThinking.value = thinking;
  });
  for (let i = 0; i < textDeltas; i++) performance.mark(TOKEN_MARK);
});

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

// Events are buffered until the request id is known, then filtered on it.
export async function streamLocal(model: string, msgs: InferenceMessage[], started: number): Promise<StreamOutcome> {
  const out = emptyOutcome();
  let requestId: string | null = null;
  const early: InferenceEvent[] = [];
  let finish: () => void = () => undefined;
  const closed = new Promise<void>((r) => (finish = r));
  const handle = (e: InferenceEvent) => {
    if (e.type === "token") {
      if (out.firstTokenMs === null) out.firstTokenMs = Date.now() - started;
      liveFrame.addText(e.text);
    } else if (e.type === "done") {
      out.tokensOut = e.totalTokens;
      finish();
    } else if (e.type === "aborted") {
      out.stopped = true;
      finish();
    } else {
      out.error = localStreamError(e.code, e.message);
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
  started: number,
): Promise<StreamOutcome> {
  const out = emptyOutcome();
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
    switch (e.kind) {
      case "text_chunk":
        if (out.firstTokenMs === null) out.firstTokenMs = Date.now() - started;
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
// cancelled, the local stream is aborted by its id, the external call by
// its turn (the page stops listening to that turn at once either way).
export async function stopTurn(): Promise<void> {
  const cur = live.value;
  if (!cur || cur.stopRequested) return;
  const asking = sendQuestion.value;
  if (asking) {
    asking.answer(false);
    return;
  }
  live.value = { ...cur, stopRequested: true };
  if (cur.route === "local" && cur.requestId) await inference.abort(cur.requestId).catch(ignoreFailure(STREAM_ENDED));
  else if (cur.route === "external") await external.abortTurn(cur.turnId).catch(ignoreFailure(STREAM_ENDED));
}

function historyFor(list: Message[]): Array<{ role: "user" | "assistant"; content: string }> {
  return list
    .filter((m) => !m.error && (m.cleanText ?? m.content).trim() !== "")
    .slice(-HISTORY_TURNS * 2)
    .map((m) => ({ role: m.role, content: m.cleanText ?? m.content }));
}

async function contextFor(text: string, onExternal: boolean): Promise<{ context: string; ragHits: number; sources: string[]; searchResults: number; searchPayload: unknown }> {
  const parts: string[] = [];
  let ragHits = 0;
  let sources: string[] = [];
  let searchResults = 0;
  let searchPayload: unknown = null;
  const corpus = ragCorpus.value;
  if (ragEnabled.value && corpus) {
    try {
      const hits = await rag.query(corpus, text, 4);
      ragHits = hits.length;
      sources = [...new Set(hits.map((h) => h.docPath))];
      if (hits.length)
        parts.push(`Documents:\n${hits.map((h, i) => `[${i + 1}] ${h.docPath}: ${h.text}`).join("\n\n")}`);
    } catch {
      // a failed lookup leaves the turn without document context
    }
  }
  const search = searchProvider.value;
  if (onExternal && search) {
    try {
      const r = await external.search({ profileId: profileId.value, providerId: search, query: text });
      const items = r.results.length ? r.results : r.chunks;
      searchResults = items.length;
      searchPayload = { providerId: search, results: items.length, latencyMs: r.latencyMs };
      if (items.length) {
        const lines = items.slice(0, 6).map((x, i) => {
          const it = x as { title?: string; url?: string; snippet?: string; content?: string; text?: string };
          return `[${i + 1}] ${it.title ?? ""} ${it.url ?? ""}\n${it.snippet ?? it.content ?? it.text ?? ""}`;
        });
        parts.push(`Web results:\n${lines.join("\n\n")}`);
      }
    } catch {
      // a failed search leaves the turn without web context
    }
  }
  return { context: parts.join("\n\n"), ragHits, sources, searchResults, searchPayload };
}

function replaceMessage(id: string, m: Message): void {
  messages.value = messages.value.map((x) => (x.id === id ? m : x));
}

// Runs a turn again in place of `turnId` and every later one: Retry and
// Regenerate with the turn's own text, Edit and resend with the new text.
export async function resendTurn(turnId: string, input?: string): Promise<boolean> {
  const user = messages.value.find((m) => m.turnId === turnId && m.role === "user");
  const text = input ?? user?.content ?? "";
  if (!user || !text.trim()) return false;
  return sendTurn(text, turnId);
}

// Runs one turn for the text, in place of `replaceFrom` and the turns after
// it when given; false when a turn is running already.
export async function sendTurn(input: string, replaceFrom?: string): Promise<boolean> {
  const text = input.trim();
  if (!text || live.value) return false;
  const p = prefs.value;
  const pf = p?.privacyFilter;
  const chosenRoute = route.value;
  const model = chosenRoute === "local" ? localModel.value : externalModel.value;
  const provider = externalProvider.value;
  const pid = personaId.value;
  const started = Date.now();
  const turnId = newId("t");

  let meta: SessionMeta | null = currentMeta();
  if (!meta || !currentId.value) {
    try {
      meta = await createSession(titleFrom(text), {
        personaId: pid,
        model,
        engineChoice: chosenRoute,
        externalSelection: chosenRoute === "external" ? { providerId: provider, modelId: model } : null,
        searchSelection: searchProvider.value ? { providerId: searchProvider.value } : null,
      });
    } catch (e) {
      const err = turnError("err.sessionFailed", e);
      messages.value = [...messages.value, failedMessage(turnId, err)];
      return true;
    }
  }
  const sessionId = meta.id;
  let removed = 0;
  if (replaceFrom) {
    const at = messages.value.findIndex((m) => m.turnId === replaceFrom);
    if (at >= 0) {
      try {
        await cutFrom(sessionId, replaceFrom);
      } catch (e) {
        // The stored chat still holds the old turns: nothing is sent.
        reportError(t("chat.resendFailed"), e);
        return true;
      }
      removed = messages.value.length - at;
      messages.value = messages.value.slice(0, at);
    }
  }
  const history = historyFor(messages.value);
  const now = new Date();
  const base = { turnId, createdAt: now.toISOString(), timestampMs: now.getTime(), modelName: model, personaName: personaName(pid), personaId: pid ?? BUILTINS[0].id };
  const user: Message = { ...base, id: newId("m"), role: "user", content: text };
  const answer: Message = { ...base, id: newId("m"), role: "assistant", content: "" };
  messages.value = [...messages.value, user, answer];
  followTick.value++;
  liveText.value = "";
  liveThinking.value = "";
  live.value = { turnId, sessionId, messageId: answer.id, route: chosenRoute, requestId: null, stage: "preparing", stopRequested: false };
  selectedTurn.value = turnId;

  const facts: TurnFacts = { route: chosenRoute, provider: chosenRoute === "external" ? provider : undefined };
  // The failed answer is kept with its reason, so the chat shows it again
  // when reopened (the history sent with later turns leaves it out).
  const fail = async (err: { message: string; code: string }) => {
    const m: Message = { ...answer, content: "", error: err, facts: { ...facts, latencyMs: facts.latencyMs ?? Date.now() - started } };
    replaceMessage(answer.id, m);
    live.value = null;
    await keepTurn(sessionId, [user, m], meta!, 2 - removed);
  };

  if (!model) {
    await fail({ message: t(chosenRoute === "local" ? "err.noLocalModel" : "err.noExternalModel"), code: "model_missing" });
    return true;
  }

  // Privacy filter, unless the user's bypass is in force.
  const bypass = bypassActive();
  facts.bypass = bypass;
  let clean = text;
  let scrub = null;
  if (!bypass) {
    try {
      scrub = await privacy.scrub({
        text,
        sessionId,
        turnId,
        profileId: profileId.value,
        scrubberModel: pf?.scrubberModel || DEFAULT_SCRUBBER,
        activeLayers: activeLayers(),
      });
      clean = scrub.cleanText;
      facts.piiCount = scrub.piiCount;
      facts.categoryCounts = scrub.categoryCounts;
      facts.placeholders = placeholdersIn(clean);
    } catch (e) {
      await fail(turnError("err.scrubFailed", e));
      return true;
    }
  }
  user.cleanText = clean;
  user.facts = facts;
  replaceMessage(user.id, { ...user });

  // Injection check, unless the guard is off.
  const guard = pf?.injectionGuardModel || GUARD_OFF;
  facts.injection = null;
  if (guard !== GUARD_OFF) {
    try {
      const verdict = await privacy.injectionCheck({ text: clean, injectionGuardModel: guard, requestId: turnId });
      facts.injection = verdict;
      if (verdict.verdict === "INJECTION_DETECTED") {
        await fail({ message: t("err.injection"), code: `${verdict.verdict} · ${verdict.confidence.toFixed(2)}` });
        return true;
      }
    } catch (e) {
      await fail(turnError("err.guardFailed", e));
      return true;
    }
  }

  const ctx = await contextFor(clean, chosenRoute === "external");
  facts.ragHits = ctx.ragHits;
  if (ctx.sources.length) facts.sources = ctx.sources;
  facts.searchResults = ctx.searchResults;
  const prompts = promptsFor(pid);
  const system = ctx.context ? `${prompts.answerer}\n\n${ctx.context}` : prompts.answerer;
  const convo = [...history, { role: "user" as const, content: clean }];

  // An external send asks first, unless the user turned the question off
  // for a while; a cancelled send leaves nothing but the draft.
  if (chosenRoute === "external" && !confirmSkipActive() && !(await askToSend({ provider, model, text: clean, documents: ctx.ragHits, webResults: ctx.searchResults }))) {
    messages.value = messages.value.filter((m) => m.turnId !== turnId);
    live.value = null;
    if (!draft.value.trim()) draft.value = text;
    if (removed) await touchMeta(meta, -removed).catch((e: unknown) => reportError(t("err.sessionFailed"), e));
    return true;
  }

  const out =
    chosenRoute === "local"
      ? await streamLocal(model, [{ role: "system", content: system }, ...convo], started)
      : await streamExternal(turnId, provider, model, system, convo, started);

  const cur = live.value;
  if (cur) live.value = { ...cur, stage: "finishing" };
  const failed = out.error !== null && !out.text;
  if (chosenRoute === "local" && !out.error) runtimeAnswered();

  // Reveal the placeholders the answer kept; a turn whose text had nothing
  // to replace has no map to reveal from.
  let shown = out.text;
  if (!bypass && out.text && (scrub?.piiCount ?? 0) > 0) {
    try {
      const r = await privacy.reveal({ text: out.text, sessionId, turnId, profileId: profileId.value });
      shown = r.revealedText;
    } catch {
      // the answer stays with its placeholders
    }
  }

  facts.tokensIn = out.tokensIn;
  facts.tokensOut = out.tokensOut;
  facts.firstTokenMs = out.firstTokenMs;
  facts.latencyMs = Date.now() - started;
  facts.stopReason = out.stopReason;

  // A failed turn that never reached anyone leaves no record; one whose text
  // went to a provider is sealed and logged like any other, marked failed.
  if (failed && !out.sent) {
    await fail(out.error!);
    return true;
  }
  const outcome: TurnOutcome = failed || (out.error && out.text) ? "failed" : out.stopped ? "stopped" : "answered";
  const receipt = await recordTurn({
    sessionId,
    model,
    route: chosenRoute,
    provider,
    bypass,
    guard,
    scrub,
    facts,
    personaId: pid,
    ctx,
    clean,
    answerText: out.text,
    userAt: user.timestampMs,
    outcome,
  });
  if (receipt) {
    facts.sealHash = receipt.sealHash;
    facts.chainPosition = receipt.chainPosition;
  }
  if (failed) {
    await fail(out.error!);
    return true;
  }

  const done: Message = {
    ...answer,
    content: shown,
    cleanText: out.text,
    facts,
    thinking: out.thinking || undefined,
    citations: out.citations.length ? out.citations : undefined,
    toolCalls: out.toolCalls.length ? out.toolCalls : undefined,
    stopped: out.stopped,
    error: out.error,
  };
  replaceMessage(answer.id, done);
  live.value = null;
  liveText.value = "";

  await keepTurn(sessionId, [user, done], meta, 2 - removed);
  return true;
}

export type TurnOutcome = "answered" | "stopped" | "failed";

interface TurnRecord {
  sessionId: string;
  model: string;
  route: Route;
  provider: string;
  bypass: boolean;
  guard: string;
  scrub: ScrubResult | null;
  facts: TurnFacts;
  personaId: string | null;
  ctx: { ragHits: number; searchResults: number; searchPayload: unknown };
  clean: string;
  answerText: string;
  userAt: number;
  outcome: TurnOutcome;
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

// The turn's seal and its interaction-log rows: what went out and what came
// back. A stopped or failed turn says so among the seal's stages; its answer
// row holds what arrived, and a failed turn with no text has none.
async function recordTurn(r: TurnRecord): Promise<SealReceipt | null> {
  const local = r.route === "local";
  const pf = prefs.value?.privacyFilter;
  const receipt = await privacy
    .sealEvent({
      eventType: "audit.privacy_filter.turn",
      profileId: profileId.value,
      inferenceModel: r.model,
      scrubberModel: pf?.scrubberModel || DEFAULT_SCRUBBER,
      routeDestination: local ? "local" : r.provider,
      userPiiBypass: r.bypass,
      injectionGuardModel: r.guard,
      interactionId: ulid(),
      sessionId: r.sessionId,
      cleanQueryHash: r.scrub?.cleanQueryHash,
      queryHash: r.scrub?.queryHash,
      roundtripMapHash: r.scrub?.roundtripMapHash,
      piiCount: r.scrub?.piiCount ?? 0,
      categoryCounts: r.scrub?.categoryCounts ?? {},
      activeLayerManifest: r.scrub?.activeLayerManifest,
      injectionVerdict: r.facts.injection?.verdict,
      injectionConfidence: r.facts.injection?.confidence,
      stagesExecuted: [
        ...(r.bypass ? [] : ["scrub"]),
        ...(r.guard !== GUARD_OFF ? ["injection_check"] : []),
        ...(r.ctx.ragHits ? ["rag"] : []),
        ...(r.ctx.searchResults ? ["web_search"] : []),
        local ? "local_inference" : "external_chat",
        ...(r.outcome === "answered" ? [] : [r.outcome]),
        ...(r.bypass || !r.answerText ? [] : ["reveal"]),
      ],
      piiCountInbound: placeholdersIn(r.answerText).length,
      personaId: r.personaId ?? BUILTINS[0].id,
      externalModelId: local ? undefined : r.model,
      externalProviderId: local ? undefined : r.provider,
      webSearchPayload: r.ctx.searchPayload ?? undefined,
      riskTier: local ? "low" : "medium",
      approved: true,
    })
    .catch(() => null);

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
  for (const row of rows) {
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
      linkedAuditSeal: receipt?.sealHash ?? "",
    });
    await interactionLog.append(line).catch(ignoreFailure("a row the log refuses leaves the turn and its seal as they are"));
  }
  return receipt;
}

function failedMessage(turnId: string, err: { message: string; code: string }): Message {
  const now = new Date();
  return {
    id: newId("m"),
    turnId,
    role: "assistant",
    content: "",
    createdAt: now.toISOString(),
    timestampMs: now.getTime(),
    modelName: "",
    personaName: "",
    error: err,
  };
}

async function touchMeta(meta: SessionMeta, added: number): Promise<void> {
  const latest = currentMeta() ?? meta;
  await saveMeta({ ...latest, updatedAt: Date.now(), messageCount: Math.max(0, latest.messageCount + added) });
}

// Writes a turn's messages and the chat's new count, each even when one
// before it failed. A failure is shown once: the answer is on screen, but the
// chat would come back without it.
async function keepTurn(sessionId: string, written: Message[], meta: SessionMeta, added: number): Promise<void> {
  const failures: unknown[] = [];
  for (const m of written) await appendMessage(sessionId, m).catch((e: unknown) => failures.push(e));
  await touchMeta(meta, added).catch((e: unknown) => failures.push(e));
  if (failures.length) reportError(t("err.sessionFailed"), failures[0]);
}
