// One chat turn, in its fixed order: route and persona prompts, the privacy
// filter unless bypassed, the injection check unless the guard is off,
// optional document and web context, the local or external stream, then the
// reveal, the seal and the interaction-log rows.
import { privacy, rag } from "../../bridge/commands";
import { ignoreFailure } from "../../bridge/ignore-failure";
import type { InjectionCheckResult, RagHit, ScrubResult, SealReceipt } from "../../bridge/types";
import { prefs, profileId, reportError } from "../../state/store";
import { t } from "../../i18n/i18n";
import { BUILTINS, promptsFor } from "../personas/model";
import {
  type Message,
  type Placeholder,
  type Route,
  type SessionMeta,
  type TurnFacts,
  placeholdersIn,
  shownMessages,
  titleFrom,
  newId,
} from "../sessions/records";
import { appendMessage, chosenAttempts, createSession, currentId, currentMeta, deleteSession, messages, saveMeta } from "../sessions/model";
import { turnError } from "./turn-errors";
import {
  DEFAULT_SCRUBBER,
  GUARD_OFF,
  INJECTION_DETECTED,
  type SendRecord,
  type StreamOutcome,
  type TurnOutcome,
  type TurnSealFacts,
  activeLayers,
  askToSend,
  bypassActive,
  confirmSkipActive,
  guardIn,
  personaName,
  recordTurn,
  sealInjectionChoice,
  sealSearchChoice,
  sealSend,
  stopTurn,
  streamExternal,
  streamLocal,
} from "./pipeline";
import { askAboutInjection } from "./injection";
import { detectRuntime } from "../models/model";
import { runtimeAnswered } from "./runtime";
import { webSearchOn } from "./context-choice";
import { noteHeldValues } from "./held-values";
import { NO_WEB_RESULTS, type WebResults, askAboutSearch, searchWeb } from "./web-search";
import { externalModel, externalProvider, live, localModel, ragCorpus, ragEnabled, runtimeStatus, searchProvider } from "../../state/choices";
import { draft, followTick, liveText, liveThinking, passages, personaId, route, selectedTurn } from "./state";

const HISTORY_TURNS = 20;

// The first attempt of each turn asked again, by the redo's turn id.
function redoneTurns(list: Message[]): Map<string, string> {
  const first = new Map<string, string>();
  for (const m of list) if (m.redoOf) first.set(m.turnId, m.redoOf);
  return first;
}

// The messages sent along with a new one: the chat as the person sees it,
// of a turn asked again the version on screen, failed answers and empty
// texts left out. A redo goes out after the chat as it stood before the
// first attempt of its turn: the turns first asked before it, each as shown,
// and none of its own attempts.
function historyOf(list: Message[], redoOf?: string): Message[] {
  const first = redoneTurns(list);
  const firstOf = (m: Message) => first.get(m.turnId) ?? m.turnId;
  const cut = redoOf ? list.findIndex((m) => m.turnId === redoOf) : -1;
  const earlier = cut >= 0 ? new Set(list.slice(0, cut).map(firstOf)) : null;
  return shownMessages(list, chosenAttempts.value)
    .filter((m) => !earlier || earlier.has(firstOf(m)))
    .filter((m) => !m.error && (m.cleanText ?? m.content).trim() !== "")
    .slice(-HISTORY_TURNS * 2);
}

// The distinct placeholders of the texts (none spans a line break).
function placeholdersOf(texts: string[]): string[] {
  return placeholdersIn(texts.join("\n")).map((p) => p.placeholder);
}

// A message as it went out in its own turn.
function wire(m: Message): { role: "user" | "assistant"; content: string } {
  return { role: m.role, content: m.cleanText ?? m.content };
}

// How many of the history's messages come from local turns after its last
// external one: those leave this computer for the first time. A turn's route
// is on whichever of its messages holds the turn's facts.
export function firstTimeOut(history: Message[], all: Message[]): number {
  const routes = new Map<string, Route>();
  for (const m of all) if (m.facts) routes.set(m.turnId, m.facts.route);
  let n = 0;
  for (const m of history) n = routes.get(m.turnId) === "external" ? 0 : n + 1;
  return n;
}

async function contextFor(text: string): Promise<{ context: string; ragHits: number; sources: string[]; hits: RagHit[] }> {
  const corpus = ragCorpus.value;
  if (!ragEnabled.value || !corpus) return { context: "", ragHits: 0, sources: [], hits: [] };
  try {
    const hits = await rag.query(corpus, text, 4);
    const context = hits.length ? `Documents:\n${hits.map((h, i) => `[${i + 1}] ${h.docPath}: ${h.text}`).join("\n\n")}` : "";
    return { context, ragHits: hits.length, sources: [...new Set(hits.map((h) => h.docPath))], hits };
  } catch {
    // a failed lookup leaves the turn without document context
    return { context: "", ragHits: 0, sources: [], hits: [] };
  }
}

// The system text with the turn's web results after it, when it has any.
function withWeb(system: string, web: string): string {
  return web ? `${system}\n\n${web}` : system;
}

function replaceMessage(id: string, m: Message): void {
  messages.value = messages.value.map((x) => (x.id === id ? m : x));
}

// Asks a turn again as a redo of its first attempt: Retry and Regenerate
// with the turn's own text, Edit and resend with the new one, which takes
// the old question's place in what the model reads. The earlier attempts
// stay in the file and on screen as the turn's earlier versions.
export async function resendTurn(turnId: string, input?: string): Promise<boolean> {
  const user = messages.value.find((m) => m.turnId === turnId && m.role === "user");
  const text = input ?? user?.content ?? "";
  if (!user || !text.trim()) return false;
  return runTurn(text, redoneTurns(messages.value).get(turnId) ?? turnId);
}

// The turn running now, until it has kept its answer; `answered` settles
// once its answer has ended (or it ended before one).
let running: { run: Promise<void>; answered: Promise<void> } | null = null;

// Runs one turn for the text; false when a turn is running already.
export function sendTurn(input: string): Promise<boolean> {
  return runTurn(input);
}

// Set while a send asks whether the local runtime is back, so that a second
// send meanwhile is refused as one during a turn is.
let checkingRuntime = false;

async function runTurn(input: string, redoOf?: string): Promise<boolean> {
  const text = input.trim();
  if (!text || live.value || checkingRuntime) return false;
  // The status says what the runtime was when last asked; a runtime started
  // since then is found now, with its models, and this turn uses it.
  if (route.value === "local" && runtimeStatus.value !== "detected") {
    checkingRuntime = true;
    await detectRuntime().finally(() => (checkingRuntime = false));
  }
  const turn = new Turn(text, redoOf);
  const current = { run: turn.run(), answered: turn.answered };
  running = current;
  try {
    await current.run;
  } finally {
    if (running === current) running = null;
  }
  return true;
}

// Before the program closes: the running turn is stopped as Stop does (a
// send still waiting for its question is cancelled), and it keeps what it
// has: the words so far, its seal, its lines. Only the wait for its answer to
// end is bounded, by `graceMs` (a runtime or provider may not answer the
// stop); what it then writes is waited for whole, however slow the disk, as
// the close's own seals that follow wait on the same disk.
export async function endRunningTurn(graceMs = 2000): Promise<void> {
  const cur = running;
  if (!cur) return;
  await stopTurn();
  const ended = () => true;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const answered = await Promise.race([
    cur.run.then(ended, ended),
    cur.answered.then(ended),
    new Promise<boolean>((r) => (timer = setTimeout(() => r(false), graceMs))),
  ]);
  clearTimeout(timer);
  if (answered) await cur.run.catch(ignoreFailure("the close goes on however the turn ended"));
}

type Context = Awaited<ReturnType<typeof contextFor>>;

// One turn from the typed text to the kept answer. Each step answers whether
// the turn goes on; one that ends it has shown why (a failed answer, a notice,
// or the draft back after a cancelled send).
class Turn {
  private static readonly steps: ReadonlyArray<(turn: Turn) => Promise<boolean> | boolean> = [
    (turn) => turn.openSession(),
    (turn) => turn.showPending(),
    (turn) => turn.needModel(),
    (turn) => turn.scrubText(),
    (turn) => turn.checkInjection(),
    (turn) => turn.gatherContext(),
    (turn) => turn.scrubOutgoing(),
    (turn) => turn.chooseSearch(),
    (turn) => turn.askBeforeSending(),
    (turn) => turn.searchTheWeb(),
    (turn) => turn.streamAnswer(),
    (turn) => turn.revealPlaceholders(),
    (turn) => turn.measure(),
    (turn) => turn.record(),
    (turn) => turn.keepAnswer(),
  ];

  // What the turn was started with; a change of choice meanwhile is the next turn's.
  private readonly route: Route = route.value;
  private readonly model = this.route === "local" ? localModel.value : externalModel.value;
  private readonly provider = externalProvider.value;
  private readonly personaId = personaId.value;
  private readonly turnId = newId("t");
  private readonly profile = profileId.value;
  private readonly privacyFilter = prefs.value?.privacyFilter;
  private readonly scrubber = this.privacyFilter?.scrubberModel || DEFAULT_SCRUBBER;
  private readonly layers = activeLayers();
  private readonly bypass = bypassActive(Date.now(), this.privacyFilter);
  private readonly guard = guardIn(this.privacyFilter);
  private readonly searchService = webSearchOn.value ? searchProvider.value : null;

  private meta!: SessionMeta;
  // This turn made the chat: a chat it leaves without messages goes again.
  private madeChat = false;
  private history: Message[] = [];
  // When the text left for the model: after the question, for an external
  // send. The turn's times count from here, not from the question.
  private sentAt = Date.now();
  private user!: Message;
  private answer!: Message;
  private facts!: TurnFacts;
  private clean: string;
  private scrub: ScrubResult | null = null;
  private ctx!: Context;
  private rawSystem = "";
  private system = "";
  private searchQuery: string | null = null;
  private web: WebResults = NO_WEB_RESULTS;
  private convo: Array<{ role: "user" | "assistant"; content: string }> = [];
  private written = new Set<string>();
  // The title this turn gave a new chat, which only this turn may redo.
  private titled: string | null = null;
  private out!: StreamOutcome;
  // The send's seal, begun as the runtime or the provider took the request.
  private sending: Promise<SealReceipt | null> | null = null;
  private failed = false;
  private shown = "";
  private revealed = false;

  constructor(
    private readonly text: string,
    private readonly redoOf?: string,
  ) {
    this.clean = text;
  }

  private answerEnded!: () => void;
  readonly answered = new Promise<void>((r) => (this.answerEnded = r));

  async run(): Promise<void> {
    for (const step of Turn.steps) if (!(await step(this))) return;
  }

  private get sessionId(): string {
    return this.meta.id;
  }

  // The failed answer is kept with its reason, so the chat shows it again
  // when reopened (the history sent with later turns leaves it out).
  private async fail(err: { message: string; code: string }): Promise<false> {
    const m: Message = { ...this.answer, content: "", error: err, facts: { ...this.facts, latencyMs: this.facts.latencyMs ?? Date.now() - this.sentAt } };
    replaceMessage(this.answer.id, m);
    live.value = null;
    await keepTurn(this.sessionId, [this.user, m], this.meta);
    return false;
  }

  private async openSession(): Promise<boolean> {
    const meta = currentMeta();
    if (meta && currentId.value) {
      this.meta = meta;
      return true;
    }
    try {
      // Titled once the text has been through the filter: the title shows in
      // the list, the header and an export's file name.
      this.meta = await createSession("", {
        personaId: this.personaId,
        model: this.model,
        engineChoice: this.route,
        externalSelection: this.route === "external" ? { providerId: this.provider, modelId: this.model } : null,
        searchSelection: this.searchService ? { providerId: this.searchService } : null,
      });
      this.madeChat = true;
      return true;
    } catch (e) {
      const err = turnError("err.sessionFailed", e);
      messages.value = [...messages.value, failedMessage(this.turnId, err)];
      return false;
    }
  }

  private showPending(): boolean {
    this.history = historyOf(messages.value, this.redoOf);
    const now = new Date();
    const pid = this.personaId;
    const base = {
      turnId: this.turnId,
      createdAt: now.toISOString(),
      timestampMs: now.getTime(),
      modelName: this.model,
      personaName: personaName(pid),
      personaId: pid ?? BUILTINS[0].id,
    };
    this.user = { ...base, id: newId("m"), role: "user", content: this.text, ...(this.redoOf ? { redoOf: this.redoOf } : {}) };
    this.answer = { ...base, id: newId("m"), role: "assistant", content: "" };
    messages.value = [...messages.value, this.user, this.answer];
    followTick.value++;
    liveText.value = "";
    liveThinking.value = "";
    live.value = {
      turnId: this.turnId,
      sessionId: this.sessionId,
      messageId: this.answer.id,
      route: this.route,
      requestId: null,
      stage: "preparing",
      stopRequested: false,
    };
    selectedTurn.value = this.turnId;
    this.facts = { route: this.route, provider: this.route === "external" ? this.provider : undefined };
    return true;
  }

  private async needModel(): Promise<boolean> {
    if (this.model) return true;
    return this.fail({ message: t(this.route === "local" ? "err.noLocalModel" : "err.noExternalModel"), code: "model_missing" });
  }

  // The turn's text through the filter, with `context` (the request's other
  // texts) under the same map; the answer is revealed from that map.
  private scrubRequest() {
    return {
      text: this.text,
      sessionId: this.sessionId,
      turnId: this.turnId,
      profileId: this.profile,
      scrubberModel: this.scrubber,
      activeLayers: this.layers,
      local: this.route === "local",
    };
  }

  private async filter(context?: string[]): Promise<ScrubResult> {
    const hits = context ? this.ctx.hits : [];
    const scrub = await privacy.scrub({
      ...this.scrubRequest(),
      ...(context ? { context } : {}),
      ...(hits.length ? { passages: hits.map((h) => ({ text: h.text, before: h.before ?? "", after: h.after ?? "" })) } : {}),
    });
    this.scrub = scrub;
    noteHeldValues(scrub, this.sessionId);
    this.clean = scrub.cleanText;
    this.facts.piiCount = scrub.piiCount;
    this.facts.categoryCounts = scrub.categoryCounts;
    this.facts.placeholders = placeholdersIn(this.clean);
    return scrub;
  }

  // Privacy filter, unless the user's bypass is in force.
  private async scrubText(): Promise<boolean> {
    this.facts.bypass = this.bypass;
    if (!this.bypass) {
      try {
        await this.filter();
      } catch (e) {
        return this.fail(turnError("err.scrubFailed", e));
      }
    }
    this.user.facts = this.facts;
    await this.showClean();
    return true;
  }

  // The question as it left the filter: on its row, and naming a new chat.
  private async showClean(): Promise<void> {
    this.user.cleanText = this.clean;
    replaceMessage(this.user.id, { ...this.user });
    await this.titleNewChat();
  }

  // A chat's first message names it, as it left the filter; after the scrub
  // of a whole external request again, so that the title's placeholders are
  // the ones the request carried.
  private async titleNewChat(): Promise<void> {
    const latest = currentMeta() ?? this.meta;
    const title = titleFrom(this.clean);
    if ((latest.title && latest.title !== this.titled) || latest.title === title) return;
    this.titled = title;
    this.meta = { ...latest, title };
    await saveMeta(this.meta).catch((e: unknown) => reportError(t("err.sessionFailed"), e));
  }

  // Injection check, unless the guard is off. A flagged message waits for
  // the user: not sent, or sent anyway; the choice is sealed either way.
  private async checkInjection(): Promise<boolean> {
    this.facts.injection = null;
    if (this.guard === GUARD_OFF) return true;
    let verdict: InjectionCheckResult;
    try {
      verdict = await privacy.injectionCheck({ text: this.clean, injectionGuardModel: this.guard, requestId: `injchk-${this.turnId}` });
    } catch (e) {
      return this.fail(turnError("err.guardFailed", e));
    }
    this.facts.injection = verdict;
    if (verdict.verdict !== INJECTION_DETECTED) return true;
    const send = await askAboutInjection(verdict);
    await sealInjectionChoice(send, this.sealFacts());
    if (send) return true;
    return this.fail({ message: t("err.injection"), code: `${verdict.verdict} · ${verdict.confidence.toFixed(2)}` });
  }

  private sealFacts(): TurnSealFacts {
    return {
      profileId: this.profile,
      sessionId: this.sessionId,
      answerId: this.answer.id,
      model: this.model,
      route: this.route,
      provider: this.provider,
      scrubber: this.scrubber,
      bypass: this.bypass,
      guard: this.guard,
      scrub: this.scrub,
      injection: this.facts.injection ?? null,
      personaId: this.personaId,
    };
  }

  private sendRecord(): SendRecord {
    return { ...this.sealFacts(), ctx: { ragHits: this.ctx.ragHits, searchResults: this.web.count, searchPayload: this.web.payload } };
  }

  private async gatherContext(): Promise<boolean> {
    const ctx = await contextFor(this.clean);
    this.ctx = ctx;
    this.facts.ragHits = ctx.ragHits;
    if (ctx.sources.length) this.facts.sources = ctx.sources;
    if (ctx.hits.length) passages.value = { ...passages.value, [this.turnId]: ctx.hits };
    this.buildRequest();
    return true;
  }

  // The request as written: persona prompt, passages and web results, the
  // chat so far, the new text. Under the bypass nothing was masked: the chat
  // goes as the user saw it, not with the placeholders of earlier turns that
  // no map of this one covers.
  private buildRequest(): void {
    const prompts = promptsFor(this.personaId);
    this.rawSystem = [prompts.answerer, this.ctx.context].filter(Boolean).join("\n\n");
    this.system = withWeb(this.rawSystem, this.web.text);
    const sent = this.bypass ? (m: Message) => ({ role: m.role, content: m.content }) : wire;
    this.convo = [...this.history.map(sent), { role: "user" as const, content: this.clean }];
    // What already reads like a placeholder (a prompt's example, a document's
    // literal text) was not written by the filter, which gives no value its name.
    this.written = new Set(placeholdersOf([this.system, ...this.history.map((m) => m.content), this.text]));
  }

  // Everything an external send carries goes through one scrub: the system
  // text (persona prompt, passages, web results), the chat so far and the new
  // text. The history goes in as the user saw it, its own turns' placeholders
  // revealed, so that this turn's map is the only one its request needs: an
  // earlier [EMAIL_01] and a new address cannot both leave as [EMAIL_01];
  // what an earlier turn found stays masked, the core remembers it. The map
  // grows from the one the text alone was given (the injection check needed
  // that clean text before the context was there); the placeholders shown so
  // far keep their values. Web results, which arrive only after the
  // confirmation, follow under the same map (searchTheWeb).
  private async scrubOutgoing(): Promise<boolean> {
    if (this.route === "local") return this.bypass || this.notePassages();
    if (this.bypass) return this.noteSent();
    try {
      const scrub = await this.filter([this.rawSystem, ...this.history.map((m) => m.content)]);
      const clean = scrub.cleanContext ?? [];
      // Fewer texts back than went in: nothing is sent rather than something raw.
      if (clean.length !== this.history.length + 1) throw new Error("the filter answered without the request's other texts");
      const [system, ...history] = clean;
      this.system = system;
      this.convo = [...this.history.map((m, i) => ({ role: m.role, content: history[i] })), { role: "user" as const, content: this.clean }];
    } catch (e) {
      return this.fail(turnError("err.scrubFailed", e));
    }
    // The turn's details count what the scrub replaced in all that leaves.
    this.facts.placeholders = this.placeholdersSent();
    await this.showClean();
    return this.noteSent();
  }

  // What leaves for the provider, text by text, as it leaves: the turn's
  // details show it.
  private noteSent(): true {
    this.facts.sent = [this.system, ...this.convo.map((m) => m.content)];
    return true;
  }

  // The placeholders the filter wrote into what leaves, each once; none that
  // was in the texts already (a prompt's example, a document's literal text).
  private placeholdersSent(): Placeholder[] {
    if (this.bypass) return [];
    return placeholdersIn([this.system, ...this.convo.map((m) => m.content)].join("\n")).filter((p) => !this.written.has(p.placeholder));
  }

  // The local runtime reads the passages as they are, and its answer may
  // quote a value without the label that found it; the filter is shown them
  // all the same, so that it masks what they hold when a later turn of the
  // chat goes out. Its map replaces the one the question alone was given.
  private async notePassages(): Promise<boolean> {
    if (!this.ctx.hits.length) return true;
    try {
      await this.filter([this.rawSystem]);
    } catch (e) {
      return this.fail(turnError("err.scrubFailed", e));
    }
    this.convo = [...this.convo.slice(0, -1), { role: "user" as const, content: this.clean }];
    await this.showClean();
    return true;
  }

  // Whether this external turn searches the web, and with what. A question
  // in which the filter found values asks first; the answer is sealed.
  private async chooseSearch(): Promise<boolean> {
    const provider = this.searchService;
    this.searchQuery = null;
    if (this.route !== "external" || !provider) return true;
    // What the chat remembered is masked in the query without asking: the
    // question is asked only for what was found in the question itself.
    if (this.clean === this.text || this.scrub?.detectedInText === 0) {
      this.searchQuery = this.clean;
      return true;
    }
    const choice = await askAboutSearch(provider, this.clean);
    await sealSearchChoice(choice, provider, this.sealFacts());
    if (choice === "cancel") return this.cancelled();
    if (choice === "search") this.searchQuery = this.clean;
    return true;
  }

  // An external send asks first, unless the user turned the question off
  // for a while; a cancelled send leaves nothing but the draft.
  private async askBeforeSending(): Promise<boolean> {
    if (this.route !== "external" || confirmSkipActive()) return true;
    const ctx = this.ctx;
    const placeholders = this.placeholdersSent().map((p) => p.placeholder);
    const search = this.searchService && this.searchQuery !== null ? { provider: this.searchService, query: this.searchQuery } : null;
    const asked = {
      provider: this.provider,
      model: this.model,
      system: this.system,
      messages: this.convo,
      bypass: this.bypass,
      placeholders,
      documents: ctx.ragHits,
      search,
    };
    if (await askToSend({ ...asked, firstTimeOut: firstTimeOut(this.history, messages.value) })) {
      this.sentAt = Date.now();
      return true;
    }
    return this.cancelled();
  }

  // A chat this turn made is not kept without a message: it would be listed
  // with nothing to open.
  private async cancelled(): Promise<false> {
    messages.value = messages.value.filter((m) => m.turnId !== this.turnId);
    live.value = null;
    if (!draft.value.trim()) draft.value = this.text;
    if (this.madeChat) await deleteSession(this.meta);
    return false;
  }

  // Only now, with the user's yes, does the query leave. The results join the
  // request through the filter on their own, under the turn's map: what the
  // confirmation showed leaves as it showed it.
  private async searchTheWeb(): Promise<boolean> {
    if (!this.searchService || this.searchQuery === null) return true;
    this.web = await searchWeb(this.searchService, this.searchQuery);
    this.facts.searchResults = this.web.count;
    if (this.web.sources.length) this.facts.webSources = this.web.sources;
    if (!this.web.text) return true;
    if (this.bypass) {
      this.system = withWeb(this.system, this.web.text);
      return this.noteSent();
    }
    try {
      // The placeholders the request's texts held as written (a persona's
      // example) go along, so that none is given to a value of the results.
      const web = await privacy.scrub({
        ...this.scrubRequest(),
        text: this.web.text,
        ...(this.written.size ? { context: [[...this.written].join(" ")] } : {}),
      });
      this.system = withWeb(this.system, web.cleanText);
      // The turn's counts are over everything that leaves.
      const counts = { ...this.scrub?.categoryCounts };
      for (const [id, n] of Object.entries(web.categoryCounts)) counts[id] = (counts[id] ?? 0) + n;
      this.scrub = { ...web, ...this.scrub, piiCount: (this.scrub?.piiCount ?? 0) + web.piiCount, categoryCounts: counts };
      this.facts.piiCount = this.scrub.piiCount;
      this.facts.categoryCounts = counts;
    } catch (e) {
      return this.fail(turnError("err.scrubFailed", e));
    }
    for (const p of placeholdersOf([this.web.text])) this.written.add(p);
    this.facts.placeholders = this.placeholdersSent();
    return this.noteSent();
  }

  // The send is sealed as soon as the request is taken, so that a program
  // killed in the middle of the answer still has the record of what left.
  private async streamAnswer(): Promise<boolean> {
    const taken = () => void (this.sending = sealSend(this.sendRecord()));
    this.out =
      this.route === "local"
        ? await streamLocal(this.model, [{ role: "system", content: this.system }, ...this.convo], this.sentAt, taken)
        : await streamExternal(this.turnId, this.provider, this.model, this.system, this.convo, this.sentAt, taken);
    this.answerEnded();
    const cur = live.value;
    if (cur) live.value = { ...cur, stage: "finishing" };
    this.failed = this.out.error !== null && !this.out.text;
    if (this.route === "local") {
      // A failed stream may mean the runtime has gone: its status is asked again.
      if (this.out.error) void detectRuntime();
      else runtimeAnswered();
    }
    return true;
  }

  // Reveal the placeholders the answer kept; a turn whose text had nothing
  // to replace has no map to reveal from.
  private async revealPlaceholders(): Promise<boolean> {
    const out = this.out;
    this.shown = out.text;
    if (this.bypass || !out.text || (this.scrub?.piiCount ?? 0) <= 0) return true;
    try {
      const r = await privacy.reveal({ text: out.text, sessionId: this.sessionId, turnId: this.turnId, profileId: this.profile });
      this.shown = r.revealedText;
      this.revealed = true;
    } catch {
      // the answer stays with its placeholders
    }
    return true;
  }

  // A failed turn that never reached anyone leaves no record and ends here.
  private async measure(): Promise<boolean> {
    const out = this.out;
    this.facts.tokensIn = out.tokensIn;
    this.facts.tokensOut = out.tokensOut;
    this.facts.firstTokenMs = out.firstTokenMs;
    this.facts.latencyMs = Date.now() - this.sentAt;
    this.facts.stopReason = out.stopReason;
    if (this.failed && !out.sent) return this.fail(out.error!);
    return true;
  }

  // A turn whose text went to a provider is sealed and logged like any
  // other, marked failed when it failed.
  private async record(): Promise<boolean> {
    const out = this.out;
    const outcome: TurnOutcome = this.failed || (out.error && out.text) ? "failed" : out.stopped ? "stopped" : "answered";
    const receipt = await recordTurn(
      {
        ...this.sendRecord(),
        facts: this.facts,
        clean: this.clean,
        answerText: out.text,
        revealed: this.revealed,
        userAt: this.user.timestampMs,
        outcome,
      },
      this.sending,
    );
    if (receipt) {
      this.facts.sealHash = receipt.sealHash;
      this.facts.chainPosition = receipt.chainPosition;
    }
    if (this.failed) return this.fail(out.error!);
    return true;
  }

  private async keepAnswer(): Promise<boolean> {
    const out = this.out;
    const done: Message = {
      ...this.answer,
      content: this.shown,
      cleanText: out.text,
      facts: this.facts,
      thinking: out.thinking || undefined,
      citations: out.citations.length ? out.citations : undefined,
      toolCalls: out.toolCalls.length ? out.toolCalls : undefined,
      stopped: out.stopped,
      error: out.error,
    };
    replaceMessage(this.answer.id, done);
    live.value = null;
    liveText.value = "";
    await keepTurn(this.sessionId, [this.user, done], this.meta);
    return true;
  }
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

// Writes a turn's messages and the chat's new count, each even when one
// before it failed. The count is of the messages the chat shows: a question
// once, one version of its answer, a failed attempt not where another was
// answered. A failure is shown once: the answer is on screen, but the chat
// would come back without it.
async function keepTurn(sessionId: string, written: Message[], meta: SessionMeta): Promise<void> {
  const failures: unknown[] = [];
  for (const m of written) await appendMessage(sessionId, m).catch((e: unknown) => failures.push(e));
  const latest = currentMeta() ?? meta;
  const count = currentId.value === sessionId ? shownMessages(messages.value, chosenAttempts.value).length : latest.messageCount + written.length;
  await saveMeta({ ...latest, updatedAt: Date.now(), messageCount: count }).catch((e: unknown) => failures.push(e));
  if (failures.length) reportError(t("err.sessionFailed"), failures[0]);
}
