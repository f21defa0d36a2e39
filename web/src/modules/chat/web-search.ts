// The web search of an external turn. Nothing reaches the search service
// before the user has said yes: a question whose clean text had values
// replaced asks first whether to search with the masked query, answer
// without web results, or cancel the turn; each answer is sealed. The search
// itself runs only after the send confirmation, which shows the query.
import { signal } from "@preact/signals";
import { external, store } from "../../bridge/commands";
import { profileId, reportError } from "../../state/store";
import { t } from "../../i18n/i18n";

export type SearchChoice = "search" | "skip" | "cancel";

export const SEARCH_EVENTS: Record<SearchChoice, string> = {
  search: "audit.privacy_filter.search_with_pii_approved",
  skip: "audit.privacy_filter.search_with_pii_skipped",
  cancel: "audit.privacy_filter.search_with_pii_cancelled",
};

// The query a search would carry and where to, waiting for the user's choice.
export interface SearchQuestion {
  provider: string;
  query: string;
  answer: (choice: SearchChoice) => void;
}

export const searchQuestion = signal<SearchQuestion | null>(null);

export function askAboutSearch(provider: string, query: string): Promise<SearchChoice> {
  return new Promise((resolve) => {
    searchQuestion.value = {
      provider,
      query,
      answer: (choice) => {
        searchQuestion.value = null;
        resolve(choice);
      },
    };
  });
}

// A page the search found, as the answer's sources list it.
export interface WebSource {
  title: string;
  url: string;
}

// Opens the page in the system's browser, through the core's link rules.
export function openWebSource(url: string): void {
  void store.openInBrowser(url).catch((e: unknown) => reportError(t("common.openFailed"), e));
}

export interface WebResults {
  // The results as the request's system text carries them; "" when none.
  text: string;
  count: number;
  sources: WebSource[];
  payload: unknown;
}

export const NO_WEB_RESULTS: WebResults = { text: "", count: 0, sources: [], payload: null };

// A failed search leaves the turn without web context.
export async function searchWeb(provider: string, query: string): Promise<WebResults> {
  try {
    const r = await external.search({ profileId: profileId.value, providerId: provider, query });
    const items = (r.results.length ? r.results : r.chunks) as Array<{ title?: string; url?: string; snippet?: string; content?: string; text?: string }>;
    const shown = items.slice(0, 6);
    const lines = shown.map((it, i) => `[${i + 1}] ${it.title ?? ""} ${it.url ?? ""}\n${it.snippet ?? it.content ?? it.text ?? ""}`);
    return {
      text: shown.length ? `Web results:\n${lines.join("\n\n")}` : "",
      count: items.length,
      sources: shown.filter((it) => it.url).map((it) => ({ title: it.title || (it.url as string), url: it.url as string })),
      payload: { providerId: provider, results: items.length, latencyMs: r.latencyMs },
    };
  } catch {
    return NO_WEB_RESULTS;
  }
}
