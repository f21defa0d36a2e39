import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { baseShell, useSignedIn } from "../../test-support";
import type { FakeShell } from "../../bridge/fake";
import type { Message, SessionMeta } from "../sessions/records";
import { messages } from "../sessions/model";
import { ragCorpus, ragEnabled, searchProvider } from "../../state/choices";
import { ChatView } from "./ChatView";
import { restoreChoice } from "./choice";
import { route } from "./state";
import { webSearchOn } from "./context-choice";

class QuietResizeObserver {
  observe() {}
  disconnect() {}
}

let root: HTMLElement;
let fake: FakeShell;
beforeEach(() => {
  vi.stubGlobal("ResizeObserver", QuietResizeObserver);
  document.body.innerHTML = '<div id="r"></div>';
  root = document.getElementById("r")!;
  useSignedIn();
  fake = baseShell();
  fake.on("rag_list_corpora", [{ id: "c_contracts_000001", metaRaw: JSON.stringify({ name: "Contracts" }) }]);
  fake.on("open_url_in_browser", null);
  fake.install();
});
afterEach(() => {
  render(null, root);
  vi.unstubAllGlobals();
  messages.value = [];
  ragCorpus.value = null;
  ragEnabled.value = false;
  searchProvider.value = null;
  route.value = "local";
  restoreChoice(null);
});

const labels = () =>
  [...root.querySelectorAll(".composer-foot .mini-toggle")].map((l) => [l.textContent, (l.querySelector("input") as HTMLInputElement).checked]);

describe("the chat's context switches", () => {
  it("name the collection and the search service; web search follows the Keys setting in a new chat", async () => {
    ragCorpus.value = "c_contracts_000001";
    ragEnabled.value = true;
    searchProvider.value = "brave_search";
    route.value = "external";
    await act(async () => render(<ChatView />, root));
    await act(async () => undefined);
    expect(labels()).toEqual([
      ["Use my documents (Contracts)", true],
      ["Search the web (Brave Search)", true],
    ]);
    // Off for this chat only; the web-search switch shows only for external turns.
    await act(async () => (root.querySelectorAll<HTMLInputElement>(".mini-toggle input")[1].click(), undefined));
    expect(webSearchOn.value).toBe(false);
    route.value = "local";
    await act(async () => undefined);
    expect(labels()).toEqual([["Use my documents (Contracts)", true]]);
  });

  it("keeps each chat's own choice", () => {
    searchProvider.value = "brave_search";
    const meta = { searchSelection: null, engineChoice: "external", personaId: null, externalSelection: null, model: "" } as unknown as SessionMeta;
    restoreChoice(meta);
    expect(webSearchOn.value).toBe(false);
    restoreChoice({ ...meta, searchSelection: { providerId: "brave_search" } });
    expect(webSearchOn.value).toBe(true);
    restoreChoice(null);
    expect(webSearchOn.value).toBe(true);
    searchProvider.value = null;
    expect(webSearchOn.value).toBe(false);
  });
});

describe("an answer's web sources", () => {
  it("sit beside the documents and open their page with the system's opener", async () => {
    const base = { createdAt: "2026-01-05T09:00:00Z", timestampMs: 1, modelName: "claude-sonnet-4-5", personaName: "Counsel" };
    messages.value = [
      { ...base, id: "u1", turnId: "t1", role: "user", content: "What changed?" },
      {
        ...base,
        id: "a1",
        turnId: "t1",
        role: "assistant",
        content: "Rents rose.",
        facts: {
          route: "external",
          provider: "claude",
          sources: ["lease.docx"],
          webSources: [{ title: "Tenants' line", url: "https://news.example/tenants" }],
        },
      },
    ] as Message[];
    await act(async () => render(<ChatView />, root));
    const chips = [...root.querySelectorAll(".sources .source")].map((e) => e.textContent);
    expect(chips).toEqual(["lease.docx", "Tenants' line"]);
    await act(async () => root.querySelector<HTMLButtonElement>(".sources .source-web")!.click());
    expect(fake.called("open_url_in_browser").map((c) => c.args.url)).toEqual(["https://news.example/tenants"]);
  });
});
