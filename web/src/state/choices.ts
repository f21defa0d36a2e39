// The choices and the running turn that several modules share: the route's
// models and providers, the retrieval corpus, the runtime's state, and the
// turn being answered (the sidebar holds its actions while one runs). The
// chat module sets most of them; the models, keys, knowledge, vitals and
// sessions modules read or set them too, so they live here, below them all.
import { signal } from "@preact/signals";

// Where a chat's turns go: answered on this computer or by a provider.
export type Route = "local" | "external";

export interface LiveTurn {
  turnId: string;
  sessionId: string;
  messageId: string;
  route: Route;
  requestId: string | null;
  stage: "preparing" | "streaming" | "finishing";
  stopRequested: boolean;
}

export const localModel = signal<string>("");
export const localModels = signal<string[]>([]);
export const runtimeStatus = signal<string>("unknown");
export const externalProvider = signal<string>("claude");
export const externalModel = signal<string>("claude-sonnet-4-5");
export const ragCorpus = signal<string | null>(null);
export const ragEnabled = signal(false);
export const searchProvider = signal<string | null>(null);
export const live = signal<LiveTurn | null>(null);

export const CHAT_PROVIDERS = ["claude", "deepseek", "kimi"] as const;
export const SEARCH_PROVIDERS = ["brave_search", "tavily_search"] as const;
export const DEFAULT_MODELS: Record<string, string> = {
  claude: "claude-sonnet-4-5",
  deepseek: "deepseek-chat",
  kimi: "kimi-k2-0711-preview",
};
