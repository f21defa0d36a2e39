import { effect } from "@preact/signals";
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type FakeShell, recorded, recordedEvents } from "../../bridge/fake";
import type { ScrubRequest } from "../../bridge/commands";
import { defaultState } from "../../state/store";
import { baseShell, useSignedIn } from "../../test-support";
import { currentId, currentMeta, messages } from "../sessions/model";
import { custom } from "../personas/model";
import { sendTurn } from "./turn";
import { ChatView } from "./ChatView";
import { live, localModel, ragCorpus, ragEnabled, runtimeStatus, searchProvider } from "../../state/choices";
import { inspectorOpen, personaId, route, selectedTurn, sendQuestion } from "./state";
import { type SearchChoice, searchQuestion } from "./web-search";
import { webSearchChoice } from "./context-choice";

// Personal data of four kinds in each text the page may send: the lease
// passage from the documents, a web result, the persona's prompt, and the
// passage a local turn's answer quoted.
const PASSAGE = { iban: "GB82 WEST 1234 5698 7654 32", email: "ann.lee@example.com", phone: "+44 20 7946 0958", key: "sk-ant-api03-abcdefghijklmnopqrstu" };
const WEB = { iban: "DE89 3704 0044 0532 0130 00", email: "press@example.net", phone: "+1 415 555 0132", key: "ghp_abcdefghijklmnopqrstuvwxyz0123456789" };
const PERSONA = { iban: "NO93 8601 1117 947", email: "mia.berg@example.org", phone: "+46 8 123 456 78", key: "sk-proj-abcdefghijklmnopqrst" };
const QUOTED = { iban: "FR14 2004 1010 0505 0001 3M02 606", email: "ola@example.com", phone: "+47 22 33 44 55", key: "sk-ant-api03-zyxwvutsrqponmlkjihgf" };
const KIND = { iban: "IBAN", email: "EMAIL", phone: "PHONE_E164", key: "API_KEY" } as const;
const PLANTED = [PASSAGE, WEB, PERSONA, QUOTED].flatMap((set) => Object.entries(set).map(([kind, value]) => ({ value, id: KIND[kind as keyof typeof KIND] })));
const values = (set: Record<string, string>) => Object.values(set);

const passageText = (v: typeof PASSAGE) => `Rent goes to ${v.iban}; write to ${v.email} or call ${v.phone}. Portal key ${v.key}.`;

// The core's scrub as far as the planted values go: each value one
// placeholder across every text of the call, numbered per kind; the turn's
// map grows with each scrub of the turn, its placeholders keep their values,
// and it stays for every reveal, as the core does.
function withFilter(fake: FakeShell): FakeShell {
  const maps = new Map<string, Map<string, string>>();
  fake.on("privacy_filter_scrub", (a) => {
    const r = a.request as ScrubRequest;
    const map = maps.get(`${r.sessionId}-${r.turnId}`) ?? new Map<string, string>();
    // A placeholder already written in a text is not given to a value.
    const written = [r.text, ...(r.context ?? [])].join("\n");
    const replaced = new Set<string>();
    const scrub = (text: string) =>
      PLANTED.reduce((t, { value, id }) => {
        if (!t.includes(value)) return t;
        replaced.add(value);
        let ph = [...map].find(([, v]) => v === value)?.[0];
        for (let n = 1; !ph; n++) {
          const next = `[${id}_${String(n).padStart(2, "0")}]`;
          if (!map.has(next) && !written.includes(next)) ph = next;
        }
        map.set(ph, value);
        return t.split(value).join(ph);
      }, text);
    // Numbered from the text, then the context from its end, as the core does.
    const cleanText = scrub(r.text);
    const context = [...(r.context ?? [])].reverse().map(scrub).reverse();
    maps.set(`${r.sessionId}-${r.turnId}`, map);
    return { ...recorded("privacy_filter_scrub"), cleanText, piiCount: replaced.size, ...(r.context ? { cleanContext: context } : {}) };
  });
  fake.on("privacy_filter_reverse_substitute", (a) => {
    const r = a.request as { text: string; sessionId: string; turnId: string };
    const key = `${r.sessionId}-${r.turnId}`;
    const map = maps.get(key);
    let revealedText = r.text;
    for (const [ph, v] of map ?? []) revealedText = revealedText.split(ph).join(v);
    return { ...recorded("privacy_filter_reverse_substitute"), revealedText, mapExisted: map !== undefined };
  });
  return fake;
}

// A local runtime that answers `text`, and a provider that answers with
// every placeholder it was sent, so that the reveal has each to restore.
const [TOKEN] = recordedEvents("start_inference_stream");
const DONE = recordedEvents("start_inference_stream").at(-1)!;
function shell(localAnswer: string): FakeShell {
  const fake = withFilter(baseShell());
  fake.on("privacy_filter_seal_event", recorded("privacy_filter_seal_event"));
  fake.on("start_inference_stream", () => {
    setTimeout(() => {
      fake.emit(TOKEN.event, { ...TOKEN.payload, text: localAnswer });
      fake.emit(DONE.event, DONE.payload);
    }, 1);
    return recorded("start_inference_stream");
  });
  fake.on("external_chat_start", (a) => {
    const req = a.request as { turnId: string; system: string; messages: Array<{ content: string }> };
    const sent = [req.system, ...req.messages.map((m) => m.content)].join("\n");
    const answer = [...new Set(sent.match(/\[[A-Z][A-Z0-9_]*?_\d+\]/g))].join(" ");
    fake.emit("external_chat_delta", { kind: "text_chunk", turn_id: req.turnId, text: answer });
    fake.emit("external_chat_delta", {
      kind: "stream_end",
      turn_id: req.turnId,
      stop_reason: { kind: "end_turn" },
      usage: { inputTokens: 9, outputTokens: 9 },
    });
    return { turnId: req.turnId, accepted: true };
  });
  fake.on("external_search", {
    shape: "results",
    providerId: "brave",
    query: "",
    results: [
      {
        title: "Tenants' line",
        url: "https://news.example/tenants",
        snippet: `Ask ${WEB.email} or ${WEB.phone}; donations to ${WEB.iban}; feed token ${WEB.key}.`,
      },
    ],
    chunks: [],
    tokenBudgetUsed: 0,
    latencyMs: 12,
    usage: null,
  });
  return fake.install();
}

const [HIT] = recorded("rag_query");
const hit = (docPath: string, text: string) => ({ ...HIT, docPath, text });

// What the confirmation shows, row by row, each time it asks, what it marks
// as placeholders, and its words; the user then sends.
function readConfirmations(root: HTMLElement): {
  shown: string[][];
  marked: string[][];
  words: string[];
  notes: string[];
  tabStops: number[][];
  stop: () => void;
} {
  const shown: string[][] = [];
  const tabStops: number[][] = [];
  const marked: string[][] = [];
  const words: string[] = [];
  const notes: string[] = [];
  const stop = effect(() => {
    const q = sendQuestion.value;
    if (!q) return;
    queueMicrotask(async () => {
      await act(async () => render(<ChatView />, root));
      shown.push([...root.querySelectorAll(".send-preview .send-text")].map((e) => e.textContent ?? ""));
      marked.push([...root.querySelectorAll(".send-preview mark.placeholder")].map((e) => e.textContent ?? ""));
      tabStops.push([...root.querySelectorAll<HTMLElement>(".send-preview")].map((e) => e.tabIndex));
      words.push(document.querySelector(".confirm-body")?.textContent ?? "");
      notes.push(document.querySelector(".confirm-notes")?.textContent ?? "");
      q.answer(true);
    });
  });
  return { shown, marked, words, notes, tabStops, stop };
}

// The signed-in state's privacy filter with its bypass on for the next hour
// (from when the test runs).
const bypassOn = () => ({
  privacyFilter: { ...defaultState().preferences.privacyFilter, piiBypassEnabled: true, piiBypassExpiresAt: Date.now() + 3_600_000, piiBypassDurationDays: 1 },
});

// Signed in, on the external route, with neither documents nor a persona.
function plainExternalChat(): FakeShell {
  useSignedIn();
  route.value = "external";
  ragEnabled.value = false;
  personaId.value = null;
  return shell("");
}

class NoResize {
  observe() {}
  disconnect() {}
}

let root: HTMLElement;
beforeEach(() => {
  vi.stubGlobal("ResizeObserver", NoResize);
  document.body.innerHTML = '<div id="r"></div>';
  root = document.getElementById("r")!;
  localStorage.clear();
  messages.value = [];
  currentId.value = null;
  live.value = null;
  localModel.value = "alpha:7b";
  runtimeStatus.value = "detected";
  custom.value = [
    {
      id: "p_counsel",
      displayName: "Counsel for Mia",
      icon: "user",
      colorAccent: "#336699",
      description: null,
      shortDescriptor: null,
      prompts: {
        answerer: `You act for Mia Berg (${PERSONA.email}, ${PERSONA.phone}, IBAN ${PERSONA.iban}, portal ${PERSONA.key}).`,
        planner: "",
        revoicer: "",
      },
      builtin: false,
      path: null,
    },
  ];
  personaId.value = "p_counsel";
  ragCorpus.value = "c_contracts_000001";
  ragEnabled.value = true;
});
afterEach(() => {
  render(null, root);
  vi.unstubAllGlobals();
  custom.value = [];
  personaId.value = null;
  ragCorpus.value = null;
  ragEnabled.value = false;
  searchProvider.value = null;
  route.value = "local";
});

describe("what an external turn sends", () => {
  it("passes every text through the filter, shows it as sent and reveals the answer from all of them", async () => {
    useSignedIn();
    const fake = shell(`The notice says: ${passageText(QUOTED)}`);
    let lookups = 0;
    fake.on("rag_query", () => [lookups++ === 0 ? hit("notice.pdf", passageText(QUOTED)) : hit("lease.docx", passageText(PASSAGE))]);

    // A local turn: the runtime here reads the passage as it is.
    await sendTurn("What does the notice say?");
    const local = fake.called("start_inference_stream")[0].args.request as { messages: Array<{ role: string; content: string }> };
    expect(local.messages[0].content).toContain(passageText(QUOTED));

    // The chat began before a search service was set: its switch is turned on.
    route.value = "external";
    searchProvider.value = "brave";
    webSearchChoice.value = true;
    const { shown, notes, tabStops, stop } = readConfirmations(root);
    await sendTurn("What do I owe?");
    stop();

    const body = fake.called("external_chat_start")[0].args.request as { system: string; messages: Array<{ role: string; content: string }> };
    const wire = JSON.stringify(body);
    for (const { value } of PLANTED) expect(wire).not.toContain(value);
    // the passage's name still goes with it
    expect(body.system).toContain("lease.docx: Rent goes to [IBAN_");
    expect(body.system).toMatch(/^You act for Mia Berg \(\[EMAIL_\d+\]/);
    expect(body.messages.map((m) => m.role)).toEqual(["user", "assistant", "user"]);

    // The confirmation showed exactly the texts that were sent, with the
    // placeholders they went with, and the search query first, as it
    // leaves first; the web results, which came after it, joined the system
    // text at its end.
    const [beforeWeb, webPart] = body.system.split("\n\nWeb results:\n");
    expect(webPart).toContain("[EMAIL_");
    expect(shown).toEqual([["What do I owe?", beforeWeb, ...body.messages.map((m) => m.content)]]);
    // A long preview scrolls; the keyboard reaches it to scroll it.
    expect(tabStops[0].length).toBeGreaterThan(0);
    expect(tabStops[0].every((t) => t === 0)).toBe(true);
    expect(notes[0]).toBe(
      `Placeholders in what leaves: ${PLANTED.length - values(WEB).length}. With 1 passage from your documents. When you send, this query goes to the search service first; the web results join the request through the privacy filter.`,
    );

    // The answer quoted every placeholder; each comes back as its value.
    const answer = messages.value.at(-1)!;
    for (const { value } of PLANTED) expect(answer.content).toContain(value);

    // One scrub took every text the confirmation showed; the web results
    // went through one of their own, under the same turn. The seal counts
    // what both replaced.
    const scrubs = fake.called("privacy_filter_scrub").map((c) => c.args.request as ScrubRequest);
    const seal = fake.called("privacy_filter_seal_event").at(-1)!.args.request as { piiCount: number };
    expect(scrubs.at(-2)!.context).toHaveLength(3);
    expect(scrubs.at(-1)!.text).toMatch(/^Web results:/);
    expect(scrubs.at(-1)!.turnId).toBe(scrubs.at(-2)!.turnId);
    expect(seal.piiCount).toBe(PLANTED.length);
  });

  it("gives an earlier turn's address and a new one two placeholders, and reveals each", async () => {
    const fake = plainExternalChat();
    const { stop } = readConfirmations(root);
    // The first turn's address left as a placeholder; the answer kept it.
    await sendTurn(`Is ${QUOTED.email} right?`);
    const first = messages.value[0].cleanText!.match(/Is (\[EMAIL_\d+\]) right/)![1];
    expect(messages.value[1].cleanText).toContain(first);
    // The chat is named with the kind of what was masked, not its number.
    expect(currentMeta()?.title).toBe("Is [email] right?");
    // A new address in this turn's passage.
    ragEnabled.value = true;
    fake.on("rag_query", () => [hit("lease.docx", `Write to ${PASSAGE.email}.`)]);
    await sendTurn("Who else?");
    stop();

    const body = fake.called("external_chat_start")[1].args.request as { system: string; messages: Array<{ content: string }> };
    const inPassage = body.system.match(/Write to (\[EMAIL_\d+\])/)![1];
    const inHistory = body.messages[0].content.match(/Is (\[EMAIL_\d+\]) right/)![1];
    expect(inPassage).not.toBe(inHistory);
    // The answer names every placeholder it was sent: each address comes
    // back, and the persona prompt's example stays an example.
    expect(messages.value.at(-1)!.content.split(" ").sort()).toEqual(["[EMAIL_01]", PASSAGE.email, QUOTED.email].sort());
  });

  it("says nothing needed replacing when nothing was, though the persona's prompt shows a placeholder", async () => {
    plainExternalChat();
    const { shown, marked, notes, stop } = readConfirmations(root);
    await sendTurn("Plan the launch");
    stop();
    expect(shown[0][0]).toContain("Keep placeholders such as [EMAIL_01]");
    expect(marked[0]).toEqual([]);
    expect(notes[0]).toBe("Nothing needed replacing.");
  });

  it("sends everything as written under the bypass, and the confirmation says nothing was replaced", async () => {
    useSignedIn(bypassOn());
    route.value = "external";
    const fake = shell("");
    fake.on("rag_query", () => [hit("lease.docx", passageText(PASSAGE))]);
    const { shown, words, stop } = readConfirmations(root);
    await sendTurn("What do I owe?");
    stop();
    expect(fake.called("privacy_filter_scrub")).toHaveLength(0);
    expect(words[0]).toContain("The privacy filter is off: nothing is replaced.");
    expect(shown[0][0]).toContain(PASSAGE.iban);
    const body = fake.called("external_chat_start")[0].args.request as { system: string };
    for (const v of [...values(PASSAGE), ...values(PERSONA)]) expect(body.system).toContain(v);
  });
});

describe("the web search of an external turn", () => {
  const QUESTION = `Is ${PASSAGE.email} still the landlord's address?`;

  // Answers the search question with `choice` and the send confirmation
  // with `send`, noting what the search service had been asked by then.
  function answerAs(fake: FakeShell, choice: SearchChoice | null, send: boolean) {
    const seen = { asked: 0, confirmed: 0, searchesBeforeYes: 0, searchRow: [] as string[] };
    const stops = [
      effect(() => {
        const q = searchQuestion.value;
        if (!q) return;
        seen.asked++;
        seen.searchesBeforeYes += fake.called("external_search").length;
        queueMicrotask(() => q.answer(choice ?? "search"));
      }),
      effect(() => {
        const q = sendQuestion.value;
        if (!q) return;
        seen.confirmed++;
        seen.searchesBeforeYes += fake.called("external_search").length;
        seen.searchRow = q.search ? [q.search.provider, q.search.query] : [];
        queueMicrotask(() => q.answer(send));
      }),
    ];
    return { seen, stop: () => stops.forEach((s) => s()) };
  }

  // A question whose clean text had a value replaced asks first; each answer
  // is sealed, and nothing reaches the search service before the user's yes.
  it.each([
    ["search masked", "search" as const, true, "audit.privacy_filter.search_with_pii_approved", 1, 1],
    ["answer without web results", "skip" as const, true, "audit.privacy_filter.search_with_pii_skipped", 0, 1],
    ["cancel the turn", "cancel" as const, true, "audit.privacy_filter.search_with_pii_cancelled", 0, 0],
    ["search masked, then Cancel at the confirmation", "search" as const, false, "audit.privacy_filter.search_with_pii_approved", 0, 0],
  ])("%s", async (_, choice, send, event, searches, provided) => {
    useSignedIn();
    route.value = "external";
    ragEnabled.value = false;
    searchProvider.value = "brave";
    const fake = shell("");
    const { seen, stop } = answerAs(fake, choice, send);
    await sendTurn(QUESTION);
    stop();

    expect(seen.asked).toBe(1);
    expect(seen.searchesBeforeYes).toBe(0);
    const events = fake.called("privacy_filter_seal_event").map((c) => c.args.request as { eventType: string; approved: boolean });
    expect(events[0]).toMatchObject({
      eventType: event,
      approved: choice === "search",
      inferenceModel: "LOCAL_DISABLED",
      externalProviderId: "brave",
      sessionId: currentId.value,
    });
    const searched = fake.called("external_search").map((c) => (c.args.request as { query: string }).query);
    expect(searched).toHaveLength(searches);
    for (const q of searched) {
      expect(q).not.toContain(PASSAGE.email);
      expect(q).toMatch(/^Is \[EMAIL_\d+\] still/);
    }
    expect(fake.called("external_chat_start")).toHaveLength(provided);
    if (choice === "cancel") {
      expect(seen.confirmed).toBe(0);
      expect(messages.value).toHaveLength(0);
    } else {
      // The confirmation's row is the query that then left, to its service.
      if (choice === "skip") expect(seen.searchRow).toEqual([]);
      else expect(seen.searchRow).toEqual(["brave", searched[0] ?? seen.searchRow[1]]);
      expect(seen.searchRow[1] ?? "").not.toContain(PASSAGE.email);
    }
  });

  // Without anything replaced there is nothing to ask, but the query still
  // waits for Send; under the bypass it is the question as written, and a
  // Cancel sends it nowhere.
  it.each([
    ["the filter on", false],
    ["the bypass", true],
  ])("with %s, the query leaves only after Send", async (_, bypass) => {
    useSignedIn(bypass ? bypassOn() : {});
    route.value = "external";
    ragEnabled.value = false;
    searchProvider.value = "brave";
    const fake = shell("");
    const text = bypass ? QUESTION : "When is the rent due?";
    const cancelled = answerAs(fake, null, false);
    await sendTurn(text);
    cancelled.stop();
    expect(cancelled.seen.asked).toBe(0);
    expect(cancelled.seen.searchRow).toEqual(["brave", text]);
    expect(fake.called("external_search")).toHaveLength(0);
    expect(fake.called("external_chat_start")).toHaveLength(0);

    const sent = answerAs(fake, null, true);
    await sendTurn(text);
    sent.stop();
    expect(sent.seen.searchesBeforeYes).toBe(0);
    expect((fake.called("external_search")[0].args.request as { query: string }).query).toBe(text);
    const body = fake.called("external_chat_start")[0].args.request as { system: string };
    expect(body.system).toContain("Web results:");
    if (bypass) expect(body.system).toContain(WEB.email);
    else expect(body.system).not.toContain(WEB.email);
  });
});

describe("the history of a later turn", () => {
  // Under the bypass the chat goes out as the user saw it: an earlier turn's
  // placeholders, which no map of this turn covers, are not sent.
  it("goes as the user saw it under the bypass", async () => {
    const fake = plainExternalChat();
    const { stop } = readConfirmations(root);
    await sendTurn(`Is ${QUOTED.email} right?`);
    expect(messages.value[0].cleanText).toMatch(/\[EMAIL_\d+\]/);
    useSignedIn(bypassOn());
    await sendTurn("And the other one?");
    stop();
    const body = fake.called("external_chat_start")[1].args.request as { messages: Array<{ content: string }> };
    expect(body.messages[0].content).toBe(`Is ${QUOTED.email} right?`);
    expect(body.messages[1].content).toContain(QUOTED.email);
    expect(body.messages.slice(0, 2).map((m) => m.content)).toEqual(messages.value.slice(0, 2).map((m) => m.content));
  });
});

describe("the turn details panel", () => {
  // Open on the turn while it runs: it follows the turn to its end, counts
  // what the scrub replaced in everything that left (the question had
  // nothing), and lists the web results beside the documents.
  it("follows the turn live and counts over everything sent", async () => {
    useSignedIn();
    route.value = "external";
    searchProvider.value = "brave";
    const fake = shell("");
    fake.on("rag_query", () => [hit("lease.docx", passageText(PASSAGE))]);
    await act(async () => render(<ChatView />, root));
    const follow = effect(() => {
      const turn = live.value?.turnId;
      if (turn && selectedTurn.peek() !== turn) {
        selectedTurn.value = turn;
        inspectorOpen.value = true;
      }
    });
    const { stop } = readConfirmations(root);
    await sendTurn("What do I owe?");
    await act(async () => undefined);
    stop();
    follow();

    const panel = root.querySelector(".inspector")!;
    expect(panel).not.toBeNull();
    const rows = [...panel.querySelectorAll(".placeholders code")].map((e) => e.textContent);
    const sent = values(PASSAGE).length + values(WEB).length + values(PERSONA).length;
    expect(rows).toHaveLength(sent);
    expect(panel.textContent).not.toContain("Nothing that this turn sent needed replacing.");
    expect(panel.querySelector(".facts-tokens-out")?.textContent).toBe("9");
    expect(panel.textContent).not.toContain("This turn has no seal.");
    const sources = [...panel.querySelectorAll(".turn-sources li")].map((e) => e.textContent);
    expect(sources).toEqual(["lease.docx", "Tenants' line"]);

    // Every text as it left, the passages and web results with the system
    // text; and every placeholder's original, not only the question's.
    const body = fake.called("external_chat_start")[0].args.request as { system: string; messages: Array<{ content: string }> };
    const shownSent = [...panel.querySelectorAll(".sent-text")].map((e) => e.textContent);
    expect(shownSent).toEqual([body.system, ...body.messages.map((m) => m.content)]);
    expect(shownSent[0]).toContain("Web results:");
    // Each text scrolls in its own box, which the keyboard reaches.
    expect([...panel.querySelectorAll<HTMLElement>(".sent-text")].every((e) => e.tabIndex === 0)).toBe(true);
    const revealButton = [...panel.querySelectorAll("button")].find((b) => b.textContent?.includes("Reveal originals"))!;
    await act(async () => revealButton.click());
    await vi.waitFor(async () => {
      await act(async () => undefined);
      expect(panel.querySelectorAll(".revealed")).toHaveLength(sent);
    });
    const originals = [...panel.querySelectorAll(".revealed")].map((e) => e.textContent);
    expect(originals).toHaveLength(sent);
    expect(new Set(originals)).toEqual(new Set([...values(PASSAGE), ...values(WEB), ...values(PERSONA)]));
    inspectorOpen.value = false;
    selectedTurn.value = null;
  });
});
