// The embedding models a collection can use: the runtime's installed ones
// first, each with the dimension the runtime gives, then the catalogue's
// others, marked not installed; and the words for a re-index or query error.
import { type CatalogueModel, inference, rag } from "../../bridge/commands";
import { BridgeError } from "../../bridge/core";
import type { OllamaModel } from "../../bridge/types";
import type { MessageKey } from "../../i18n/en";
import { t } from "../../i18n/i18n";
import { looksLikeEmbedding } from "../models/kinds";

export interface EmbedCatalogueEntry {
  model: string;
  dim: number;
  displayName: string;
  estimatedSizeBytes: number;
}

export const EMBED_CATALOGUE: EmbedCatalogueEntry[] = [
  { model: "nomic-embed-text", dim: 768, displayName: "Nomic Embed Text", estimatedSizeBytes: 274302450 },
  { model: "mxbai-embed-large", dim: 1024, displayName: "mxbai Embed Large", estimatedSizeBytes: 669615493 },
  { model: "all-minilm", dim: 384, displayName: "all-MiniLM", estimatedSizeBytes: 45960996 },
];

export interface EmbedChoice {
  model: string;
  dim: number;
  installed: boolean;
}

// The runtime's names carry a tag; ":latest" is the one a bare name means.
export function baseName(name: string): string {
  return name.endsWith(":latest") ? name.slice(0, -7) : name;
}

// The installed embedding models whose dimension the runtime told, then the
// catalogue's models not installed. A runtime that is down leaves the
// catalogue alone, all of it not installed.
export async function embeddingChoices(): Promise<EmbedChoice[]> {
  let installed: OllamaModel[] = [];
  try {
    installed = (await inference.detect()).models.filter(looksLikeEmbedding);
  } catch {
    // without the runtime nothing is installed as far as the page can tell
  }
  const measured = await Promise.all(
    installed.map(async (m) => {
      try {
        return { model: baseName(m.name), dim: await rag.embeddingDimension(m.name), installed: true };
      } catch {
        // a model the runtime cannot embed with is not offered
        return null;
      }
    }),
  );
  const have = measured.filter((c): c is EmbedChoice => c !== null);
  const others = EMBED_CATALOGUE.filter((c) => !have.some((h) => h.model === c.model)).map((c) => ({ model: c.model, dim: c.dim, installed: false }));
  return [...have, ...others];
}

// The model a "not pulled" error names, or null for any other error.
export function notPulledModel(e: unknown): string | null {
  if (!(e instanceof BridgeError) || e.code !== "embed_model_not_pulled") return null;
  const m = /'([^']+)'/.exec(e.message);
  return m ? m[1] : null;
}

// The catalogue entry a pull of this embedding model uses.
export function pullEntry(model: string): CatalogueModel {
  const known = EMBED_CATALOGUE.find((c) => c.model === baseName(model));
  return {
    modelId: baseName(model)
      .replace(/[^a-z0-9]+/gi, "_")
      .toLowerCase(),
    registryTag: baseName(model),
    displayName: known?.displayName ?? baseName(model),
    estimatedSizeBytes: known?.estimatedSizeBytes ?? 0,
    licenseFamily: "apache",
  };
}

const RAG_ERRORS: Record<string, MessageKey> = {
  embed_model_not_pulled: "rag.err.notPulled",
  ollama_unreachable: "rag.err.unreachable",
  rag_embed_error: "rag.err.embed",
  rag_db_error: "rag.err.db",
  rag_io_error: "rag.err.io",
  reindex_already_running: "rag.err.running",
  reindex_stopped: "rag.err.stopped",
};

const ADVICE = new Set(["ollama_unreachable", "reindex_already_running", "reindex_stopped"]);

// A re-index or query error in words; the core's text stays for the detail.
export function ragError(e: unknown): { message: string; code: string } {
  const code = e instanceof Error ? e.message : String(e);
  if (!(e instanceof BridgeError)) return { message: t("rag.failed"), code };
  const key = RAG_ERRORS[e.code];
  const model = notPulledModel(e);
  // The core's advice (pull in a terminal, start the runtime) gives way to
  // the page's words and its Install button; a fault's own text stays.
  if (model) return { message: t("rag.err.notPulled", { model }), code: `${e.code} · ${model}` };
  if (ADVICE.has(e.code)) return { message: t(key), code: e.code };
  return { message: key ? t(key, { model: "" }) : t("rag.failed"), code };
}
