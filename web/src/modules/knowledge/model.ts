// The Knowledge page's state and its calls to the core: the corpora and
// their metadata, one corpus's documents, re-index with its progress, the
// query, and the embedding model pulled when a re-index lacks it.
import { signal } from "@preact/signals";
import { rag, store } from "../../bridge/commands";
import { bridge } from "../../bridge/core";
import type { RagDocRecord, RagEmbedProgress, RagHit, RagReindexStats } from "../../bridge/types";
import { seal } from "../../state/seal";
import { reportError, updatePrefs } from "../../state/store";
import { t } from "../../i18n/i18n";
import { ragCorpus, ragEnabled } from "../../state/choices";
import { pullErrors, pullModel } from "../models/model";
import { newId } from "../sessions/records";
import { type EmbedChoice, notPulledModel, pullEntry, ragError } from "./embedding";

// meta.json as the page writes it; an older form (name in place of title,
// without id, updatedAt and chunkCount) is read too, and written in this
// form at its next change.
export interface CorpusMeta {
  id: string;
  title: string;
  embedModel: string;
  embedDim: number;
  createdAt: number;
  updatedAt: number;
  docCount: number;
  chunkCount: number;
  lastIndexedAt: number | null;
}

export interface Corpus {
  id: string;
  meta: CorpusMeta;
  // Its meta file could not be read: the collection is listed under its id,
  // its documents and index kept, and the page says so.
  damaged: boolean;
}

export function parseCorpus(id: string, raw: string): Corpus {
  let m: Record<string, unknown> = {};
  let damaged = true;
  try {
    const parsed: unknown = JSON.parse(raw);
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) {
      m = parsed as Record<string, unknown>;
      damaged = false;
    }
  } catch {
    // a meta file we cannot read still lists the corpus, as damaged
  }
  const text = (v: unknown) => (typeof v === "string" && v ? v : null);
  const createdAt = Number(m.createdAt) || 0;
  return {
    id,
    meta: {
      id,
      title: text(m.title) ?? text(m.name) ?? id,
      embedModel: typeof m.embedModel === "string" ? m.embedModel : "",
      embedDim: Number(m.embedDim) || 0,
      createdAt,
      updatedAt: Number(m.updatedAt) || createdAt,
      docCount: Number(m.docCount) || 0,
      chunkCount: Number(m.chunkCount) || 0,
      lastIndexedAt: typeof m.lastIndexedAt === "number" ? m.lastIndexedAt : null,
    },
    damaged,
  };
}

// The meta's text: its nine keys, in this order.
export function metaText(m: CorpusMeta): string {
  const { id, title, embedModel, embedDim, createdAt, updatedAt, docCount, chunkCount, lastIndexedAt } = m;
  return JSON.stringify({ id, title, embedModel, embedDim, createdAt, updatedAt, docCount, chunkCount, lastIndexedAt });
}

// Creates a corpus for `choice`; resolves with its id, or with the core's
// text when it refused.
export async function createCorpus(name: string, choice: EmbedChoice): Promise<{ id: string } | { refused: string }> {
  const id = newId("c").slice(0, 32);
  const now = Date.now();
  const meta: CorpusMeta = {
    id,
    title: name,
    embedModel: choice.model,
    embedDim: choice.dim,
    createdAt: now,
    updatedAt: now,
    docCount: 0,
    chunkCount: 0,
    lastIndexedAt: null,
  };
  try {
    await rag.create(id, metaText(meta));
    void seal("audit.rag.corpus_created", { corpusId: id, embedModel: choice.model });
    return { id };
  } catch (err) {
    return { refused: err instanceof Error ? err.message : String(err) };
  }
}

export const revealCorpus = (c: Corpus) => void rag.reveal(c.id).catch((e) => reportError(t("common.revealFailed"), e));

// Writes `change` onto the collection's meta as the core holds it now, not
// onto a copy taken earlier: a rename while a re-index runs and the run's
// results both stay. A collection deleted meanwhile is not written again.
async function changeMeta(id: string, change: (m: CorpusMeta) => Partial<CorpusMeta>): Promise<void> {
  const entry = (await rag.list()).find((e) => e.id === id);
  if (!entry) return;
  const meta = parseCorpus(id, entry.metaRaw).meta;
  await rag.updateMeta(id, metaText({ ...meta, ...change(meta), updatedAt: Date.now() }));
}

export const renameCorpus = (c: Corpus, name: string, onChanged: () => void) =>
  void changeMeta(c.id, () => ({ title: name }))
    .then(onChanged)
    .catch((e) => reportError(t("rag.failed"), e));

export const deleteCorpus = (c: Corpus, onDeleted: () => void) =>
  void rag
    .remove(c.id)
    .then(() => (seal("audit.rag.corpus_deleted", { corpusId: c.id }), onDeleted()))
    .catch((e) => reportError(t("rag.failed"), e));

export const usedInChat = (c: Corpus) => ragCorpus.value === c.id && ragEnabled.value;

export function useInChat(c: Corpus, on: boolean): void {
  ragCorpus.value = on ? c.id : null;
  ragEnabled.value = on;
  updatePrefs({ activeCorpusId: on ? c.id : null, ragEnabledForActiveSession: on });
}

// The corpora, sorted by name, and the one chosen.
export function knowledgePage() {
  const corpora = signal<Corpus[] | null>(null);
  const selected = signal<string | null>(null);
  const refresh = async () => {
    try {
      const list = await rag.list();
      corpora.value = list.map((e) => parseCorpus(e.id, e.metaRaw)).sort((a, b) => a.meta.title.localeCompare(b.meta.title));
      if (!selected.value || !corpora.value.some((c) => c.id === selected.value)) selected.value = corpora.value[0]?.id ?? null;
    } catch (e) {
      corpora.value = [];
      reportError(t("rag.failed"), e);
    }
  };
  return { corpora, selected, refresh };
}

// The documents in name order (the scan lists them in the folder's order).
// One collator for the whole sort: localeCompare builds one per comparison,
// seconds for a folder of 200,000 files.
export const byName = (docs: RagDocRecord[]) => {
  const { compare } = new Intl.Collator();
  return [...docs].sort((a, b) => compare(a.relPath, b.relPath));
};

// Takes values as they come and hands on the latest once per animation
// frame: a run over a large folder reports every file, far more often than
// the screen can show.
function latestPerFrame<T>(show: (value: T) => void) {
  let latest: T | undefined;
  let frame = 0;
  return {
    take(value: T) {
      latest = value;
      if (!frame) frame = requestAnimationFrame(() => ((frame = 0), show(latest as T)));
    },
    stop() {
      if (frame) cancelAnimationFrame(frame);
      frame = 0;
    },
  };
}

// The documents the index holds as they are on disk.
export const storedCount = (docs: RagDocRecord[]) => docs.filter((d) => d.indexed).length;

export interface CorpusError {
  message: string;
  code: string;
  missing: string | null;
}

// The state of the corpus shown: its documents, the re-index and the query.
export function corpusPage() {
  const docs = signal<RagDocRecord[] | null>(null);
  const progress = signal<RagEmbedProgress | null>(null);
  const indexing = signal(false);
  const stats = signal<RagReindexStats | null>(null);
  const error = signal<CorpusError | null>(null);
  const hits = signal<RagHit[] | null>(null);
  const searching = signal(false);
  // The documents folder by its path, for a machine without a file manager.
  const root = signal<string | null>(null);
  const fail = (e: unknown) => (error.value = { ...ragError(e), missing: notPulledModel(e) });

  const findRoot = () =>
    void rag
      .initDir()
      .then((r) => (root.value = r))
      .catch(() => (root.value = null)); // without the root the path line is left out; Open folder still works
  // Resolves with the documents, by name, or null when the scan failed.
  const scan = (c: Corpus) =>
    rag
      .scan(c.id)
      .then((d) => (docs.value = byName(d)))
      .catch((e) => ((docs.value = []), fail(e), null));
  // A collection whose settings cannot be read is not scanned: the scan
  // needs them, and would only fail.
  const open = (c: Corpus) => {
    docs.value = null;
    hits.value = null;
    stats.value = null;
    error.value = null;
    if (!c.damaged) void scan(c);
  };
  const reindex = async (c: Corpus, onChanged: () => void) => {
    indexing.value = true;
    error.value = null;
    stats.value = null;
    progress.value = null;
    const shown = latestPerFrame<RagEmbedProgress>((p) => (progress.value = p));
    const stop = await bridge().listen(`rag://reindex/${c.id}`, (p) => shown.take(p as RagEmbedProgress));
    try {
      const s = await rag.reindex(c.id);
      stats.value = s;
      void seal("audit.rag.reindexed", { corpusId: c.id, docs: s.docsScanned, chunks: s.chunksAdded });
      // The count is what the index now holds, not what the folder lists:
      // files refused or not yet stored are not documents of the collection.
      const scanned = await scan(c);
      const docCount = scanned ? storedCount(scanned) : c.meta.docCount;
      const chunks = (m: CorpusMeta) => Math.max(0, m.chunkCount + s.chunksAdded - s.chunksRemoved);
      await changeMeta(c.id, (m) => ({ lastIndexedAt: Date.now(), docCount, chunkCount: chunks(m) })).catch((e: unknown) =>
        reportError(t("rag.metaFailed"), e),
      );
      onChanged();
    } catch (e) {
      fail(e);
    } finally {
      stop();
      shown.stop();
      indexing.value = false;
    }
  };
  // The missing embedding model pulled as the Models page pulls; the user
  // indexes again once it is in.
  const install = async (model: string) => {
    const entry = pullEntry(model);
    let path: string;
    try {
      path = await store.storagePath();
    } catch (e) {
      reportError(t("rag.installFailed"), e);
      return;
    }
    await pullModel(entry, path);
    const failed = pullErrors.value[entry.modelId];
    error.value = failed ? { ...failed, missing: model } : null;
  };
  const ask = async (c: Corpus, query: string) => {
    searching.value = true;
    try {
      hits.value = await rag.query(c.id, query, 5);
    } catch (e) {
      fail(e);
    } finally {
      searching.value = false;
    }
  };
  return { docs, progress, indexing, stats, error, hits, searching, root, findRoot, scan, open, reindex, install, ask };
}
