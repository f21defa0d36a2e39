// The chat's own state: the route and model choices, the turn being
// streamed, and the turn the inspector shows.
import { signal } from "@preact/signals";
import type { RagHit } from "../../bridge/types";
import type { Route } from "../sessions/records";

export interface LiveTurn {
  turnId: string;
  sessionId: string;
  messageId: string;
  route: Route;
  requestId: string | null;
  stage: "preparing" | "streaming" | "finishing";
  stopRequested: boolean;
}

export const route = signal<Route>("local");
export const localModel = signal<string>("");
export const localModels = signal<string[]>([]);
export const runtimeStatus = signal<string>("unknown");
export const externalProvider = signal<string>("claude");
export const externalModel = signal<string>("claude-sonnet-4-5");
export const personaId = signal<string | null>(null);
export const ragCorpus = signal<string | null>(null);
export const ragEnabled = signal(false);
export const searchProvider = signal<string | null>(null);

// An external send waiting for the user's Send or Cancel: every message as
// it leaves the privacy filter (the chat so far, then the new one), and where
// it goes. `firstTimeOut` counts the messages of local turns among them that
// no earlier external send of the chat carried.
export interface SendQuestion {
  provider: string;
  model: string;
  messages: Array<{ role: "user" | "assistant"; content: string }>;
  firstTimeOut: number;
  documents: number;
  webResults: number;
  answer: (send: boolean) => void;
}

export const live = signal<LiveTurn | null>(null);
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

export const CHAT_PROVIDERS = ["claude", "deepseek", "kimi"] as const;
export const SEARCH_PROVIDERS = ["brave_search", "tavily_search"] as const;
export const DEFAULT_MODELS: Record<string, string> = {
  claude: "claude-sonnet-4-5",
  deepseek: "deepseek-chat",
  kimi: "kimi-k2-0711-preview",
};
