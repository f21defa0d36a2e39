import { describe, expect, it } from "vitest";
import { recorded, recordedFailure } from "../../bridge/fake";
import { BridgeError } from "../../bridge/core";
import { baseShell, useSignedIn } from "../../test-support";
import { chatModelNames } from "../models/kinds";
import { embeddingChoices, notPulledModel, pullEntry, ragError } from "./embedding";

// The runtime's chat and embedding models as it lists them, and two more
// embedding models listed the same way.
const detected = recorded("detect_local_ai_runtime#running");
const [chat, embedder] = detected.models;
const installed = [
  chat,
  embedder,
  { ...embedder, name: "bge-m3:567m", model: "bge-m3:567m" },
  { ...embedder, name: "granite-embedding:30m", model: "granite-embedding:30m" },
];

describe("the embedding models a collection can use", () => {
  it("lists the installed ones with the runtime's dimension first, then the catalogue's others as not installed", async () => {
    useSignedIn();
    const fake = baseShell();
    fake.on("detect_local_ai_runtime", { ...detected, models: installed });
    fake.on("rag_embedding_dimension", (a) => {
      const dims: Record<string, number> = { "nomic-embed-text:latest": recorded("rag_embedding_dimension"), "granite-embedding:30m": 384 };
      return dims[a.model as string] ?? recordedFailure("rag_embedding_dimension#not_pulled");
    });
    fake.install();
    expect(await embeddingChoices()).toEqual([
      { model: "nomic-embed-text", dim: 768, installed: true },
      { model: "granite-embedding:30m", dim: 384, installed: true },
      { model: "mxbai-embed-large", dim: 1024, installed: false },
      { model: "all-minilm", dim: 384, installed: false },
    ]);
    // The chat model itself is never asked for a dimension.
    expect(fake.called("rag_embedding_dimension").map((c) => c.args.model)).toEqual(["nomic-embed-text:latest", "bge-m3:567m", "granite-embedding:30m"]);
  });

  it("offers the catalogue, none installed, while the runtime is down", async () => {
    baseShell().on("detect_local_ai_runtime", recorded("detect_local_ai_runtime#missing")).install();
    expect((await embeddingChoices()).map((c) => [c.model, c.installed])).toEqual([
      ["nomic-embed-text", false],
      ["mxbai-embed-large", false],
      ["all-minilm", false],
    ]);
  });

  it("keeps embedding models out of the chat's model picker", () => {
    expect(chatModelNames(installed)).toEqual(["alpha:7b"]);
  });
});

describe("re-index and query errors", () => {
  const err = (text: string) => new BridgeError("rag_reindex", { form: "text", text });
  const cases: Array<[string, string, RegExp, string | null, string]> = [
    // the core's text, the case, the words, the missing model, the detail line
    [
      "embed_model_not_pulled: Embedding model 'all-minilm' is not pulled. Run `ollama pull all-minilm` and try again.",
      "not pulled",
      /all-minilm is not installed/,
      "all-minilm",
      "embed_model_not_pulled · all-minilm",
    ],
    ["ollama_unreachable: Cannot reach Ollama at 127.0.0.1:11434. Start Ollama and try again.", "unreachable", /not running/, null, "ollama_unreachable"],
    ["reindex_already_running: A re-index of this corpus is already running.", "running", /being indexed already/, null, "reindex_already_running"],
    [
      "reindex_stopped: The re-index stopped because the program is closing; the documents it finished are kept, and the next re-index does the rest.",
      "a close",
      /stopped because Ormalux is closing/,
      null,
      "reindex_stopped",
    ],
    [
      "rag_db_error: Database error during reindex: disk I/O error",
      "a fault",
      /could not be read or written/,
      null,
      "rag_db_error: Database error during reindex: disk I/O error",
    ],
    ["invalid_meta_json: missing embedDim", "another", /did not work/, null, "invalid_meta_json: missing embedDim"],
  ];
  it.each(cases)("%s reads as words (%s)", (text, _, words, missing, code) => {
    const e = err(text);
    const r = ragError(e);
    expect(r.message).toMatch(words);
    expect(`${r.message} ${r.code}`).not.toMatch(/ollama pull|Ollama at/);
    expect(r.code).toBe(code);
    expect(notPulledModel(e)).toBe(missing);
  });

  it("pulls a missing model under the runtime's own name", () => {
    expect(pullEntry("all-minilm:latest")).toMatchObject({ modelId: "all_minilm", registryTag: "all-minilm", displayName: "all-MiniLM" });
  });
});
