// The chat's own state: its route and persona, the streamed text, the send
// question, and the turn the inspector shows. What other modules share with
// the chat (models, providers, the running turn) is in state/choices.ts.
import { signal } from "@preact/signals";
import type { RagHit } from "../../bridge/types";
import type { Route } from "../../state/choices";

export const route = signal<Route>("local");
export const personaId = signal<string | null>(null);

// An external send waiting for the user's Send or Cancel: the system text
// and every message as they leave the privacy filter (the chat so far, then
// the new one), and where they go; under the bypass, as written.
// `firstTimeOut` counts the messages of local turns among them that no
// earlier external send of the chat carried.
export interface SendQuestion {
  provider: string;
  model: string;
  system: string;
  messages: Array<{ role: "user" | "assistant"; content: string }>;
  bypass: boolean;
  // The distinct placeholders the filter put into all of it; a prompt's
  // example placeholder is not among them.
  placeholders: string[];
  firstTimeOut: number;
  documents: number;
  // The web search that runs once the user says Send: its query leaves for
  // the search service, and its results join the request through the filter.
  search: { provider: string; query: string } | null;
  answer: (send: boolean) => void;
}

// Counts the turns sent: each brings the conversation to its bottom.
export const followTick = signal(0);
// The reader has scrolled up from the bottom of the conversation.
export const scrolledAway = signal(false);
export const sendQuestion = signal<SendQuestion | null>(null);
export const liveText = signal("");
export const liveThinking = signal("");
export const selectedTurn = signal<string | null>(null);
export const inspectorOpen = signal(false);
export const draft = signal("");
// The passages each turn's document lookup found, by turn id, so that a
// source chip can show what the answer drew on. Kept for this run only: the
// session's file holds the documents' names, not their text.
export const passages = signal<Record<string, RagHit[]>>({});
