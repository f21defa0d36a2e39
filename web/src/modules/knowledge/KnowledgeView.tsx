// Knowledge: document corpora (create, rename, delete, show the docs folder),
// their documents with indexed flags, re-index with progress, and a query box.
import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { rag, store } from "../../bridge/commands";
import { bridge } from "../../bridge/core";
import type { RagDocRecord, RagEmbedProgress, RagHit, RagReindexStats } from "../../bridge/types";
import { seal } from "../../state/seal";
import { notify, reportError, updatePrefs } from "../../state/store";
import { formatBytes, formatNumber, t } from "../../i18n/i18n";
import { Badge, Button, Card, Confirm, Empty, ErrorLine, Field, IconButton, Modal, PageHeader, Progress } from "../../ui/controls";
import { copyText } from "../../ui/markdown";
import { ragCorpus, ragEnabled } from "../chat/state";
import { pullErrors, pullModel, pulls } from "../models/model";
import { newId } from "../sessions/model";
import { type EmbedChoice, embeddingChoices, notPulledModel, pullEntry, ragError } from "./embedding";

export interface CorpusMeta {
  name: string;
  embedModel: string;
  embedDim: number;
  createdAt: number;
  lastIndexedAt: number | null;
  docCount: number;
}

export interface Corpus {
  id: string;
  meta: CorpusMeta;
}

export function parseCorpus(id: string, raw: string): Corpus {
  let m: Partial<CorpusMeta> = {};
  try {
    m = JSON.parse(raw) as Partial<CorpusMeta>;
  } catch {
    // a meta file we cannot read still lists the corpus
  }
  return {
    id,
    meta: {
      name: typeof m.name === "string" && m.name ? m.name : id,
      embedModel: m.embedModel ?? "",
      embedDim: Number(m.embedDim) || 0,
      createdAt: Number(m.createdAt) || 0,
      lastIndexedAt: m.lastIndexedAt ?? null,
      docCount: Number(m.docCount) || 0,
    },
  };
}

function CreateCorpus({ onClose, onCreated }: { onClose: () => void; onCreated: (id: string) => void }) {
  const name = useSignal("");
  const choices = useSignal<EmbedChoice[] | null>(null);
  const model = useSignal("");
  const error = useSignal<string | null>(null);
  useEffect(() => {
    void embeddingChoices().then((list) => {
      choices.value = list;
      model.value = list[0]?.model ?? "";
    });
  }, []);
  const create = async () => {
    const id = newId("c").slice(0, 32);
    const e = choices.value?.find((x) => x.model === model.value);
    if (!e) return;
    const meta: CorpusMeta = { name: name.value.trim(), embedModel: e.model, embedDim: e.dim, createdAt: Date.now(), lastIndexedAt: null, docCount: 0 };
    try {
      await rag.create(id, JSON.stringify(meta));
      void seal("audit.rag.corpus_created", { corpusId: id, embedModel: e.model });
      onCreated(id);
    } catch (err) {
      error.value = err instanceof Error ? err.message : String(err);
    }
  };
  return (
    <Modal
      title={t("rag.new")}
      onClose={onClose}
      footer={
        <>
          <Button variant="ghost" onClick={onClose}>
            {t("common.cancel")}
          </Button>
          <Button variant="primary" disabled={!name.value.trim() || !model.value} onClick={() => void create()}>
            {t("rag.create")}
          </Button>
        </>
      }
    >
      <Field label={t("rag.name")}>
        <input class="input" value={name.value} onInput={(e) => (name.value = e.currentTarget.value)} />
      </Field>
      <Field label={t("rag.embedModel")} hint={t("rag.embedHint")}>
        {choices.value === null ? (
          <p class="muted small">{t("common.loading")}</p>
        ) : (
          <select class="select" name="embedModel" value={model.value} onChange={(e) => (model.value = e.currentTarget.value)}>
            {choices.value.map((m) => (
              <option key={m.model} value={m.model}>
                {m.installed ? t("rag.embedInstalled", { model: m.model, dim: m.dim }) : t("rag.embedNotInstalled", { model: m.model, dim: m.dim })}
              </option>
            ))}
          </select>
        )}
      </Field>
      {error.value && <ErrorLine message={t("rag.createFailed")} code={error.value} />}
    </Modal>
  );
}

function CorpusDetail({ c, onChanged, onDeleted }: { c: Corpus; onChanged: () => void; onDeleted: () => void }) {
  const docs = useSignal<RagDocRecord[] | null>(null);
  const progress = useSignal<RagEmbedProgress | null>(null);
  const indexing = useSignal(false);
  const stats = useSignal<RagReindexStats | null>(null);
  const error = useSignal<{ message: string; code: string; missing: string | null } | null>(null);
  const fail = (e: unknown) => (error.value = { ...ragError(e), missing: notPulledModel(e) });
  const query = useSignal("");
  const hits = useSignal<RagHit[] | null>(null);
  const searching = useSignal(false);
  const renaming = useSignal<string | null>(null);
  const deleting = useSignal(false);
  // The documents folder by its path, for a machine without a file manager.
  const root = useSignal<string | null>(null);
  useEffect(() => {
    void rag
      .initDir()
      .then((r) => (root.value = r))
      .catch(() => (root.value = null)); // without the root the path line is left out; Open folder still works
  }, []);
  const folder = root.value ? `${root.value}/${c.id}/docs` : null;
  const scan = () =>
    rag
      .scan(c.id)
      .then((d) => (docs.value = d))
      .catch((e) => ((docs.value = []), fail(e)));
  useEffect(() => {
    docs.value = null;
    hits.value = null;
    stats.value = null;
    error.value = null;
    void scan();
  }, [c.id]);

  const reindex = async () => {
    indexing.value = true;
    error.value = null;
    stats.value = null;
    progress.value = null;
    const stop = await bridge().listen(`rag://reindex/${c.id}`, (p) => (progress.value = p as RagEmbedProgress));
    try {
      const s = await rag.reindex(c.id);
      stats.value = s;
      const meta = { ...c.meta, lastIndexedAt: Date.now(), docCount: s.docsScanned };
      await rag.updateMeta(c.id, JSON.stringify(meta)).catch((e: unknown) => reportError(t("rag.metaFailed"), e));
      void seal("audit.rag.reindexed", { corpusId: c.id, docs: s.docsScanned, chunks: s.chunksAdded });
      onChanged();
      await scan();
    } catch (e) {
      fail(e);
    } finally {
      stop();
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
  const ask = async () => {
    searching.value = true;
    try {
      hits.value = await rag.query(c.id, query.value, 5);
    } catch (e) {
      fail(e);
    } finally {
      searching.value = false;
    }
  };
  const p = progress.value;
  return (
    <div class="stack-lg">
      <Card
        title={c.meta.name}
        actions={
          <>
            <Button small variant="ghost" icon="folder" onClick={() => void rag.reveal(c.id).catch((e) => reportError(t("common.revealFailed"), e))}>
              {t("rag.openFolder")}
            </Button>
            <Button small variant="ghost" icon="edit" onClick={() => (renaming.value = c.meta.name)}>
              {t("common.rename")}
            </Button>
            <Button small variant="ghost" icon="trash" onClick={() => (deleting.value = true)}>
              {t("common.delete")}
            </Button>
          </>
        }
      >
        <p class="muted small">
          {t("rag.metaLine", { model: c.meta.embedModel, dim: c.meta.embedDim })}
          {" · "}
          {t("rag.folderHint")}
        </p>
        {folder && (
          <div class="folder-path">
            <code title={folder}>{folder}</code>
            <IconButton icon="copy" label={t("rag.copyPath")} onClick={() => copyText(folder)} />
          </div>
        )}
        <div class="row gap">
          <Button icon="refresh" variant="primary" disabled={indexing.value} onClick={() => void reindex()}>
            {indexing.value ? t("rag.indexing") : t("rag.reindex")}
          </Button>
          <Button icon="search" variant="ghost" onClick={() => void scan()}>
            {t("rag.rescan")}
          </Button>
          <label class="mini-toggle">
            <input
              type="checkbox"
              checked={ragCorpus.value === c.id && ragEnabled.value}
              onChange={(e) => {
                const on = e.currentTarget.checked;
                ragCorpus.value = on ? c.id : null;
                ragEnabled.value = on;
                updatePrefs({ activeCorpusId: on ? c.id : null, ragEnabledForActiveSession: on });
              }}
            />
            {t("rag.useInChat")}
          </label>
        </div>
        {indexing.value && (
          <div class="pull">
            <Progress value={p && p.docCount ? ((p.docIndex + 1) / p.docCount) * 100 : null} label={t("rag.indexing")} />
            <span class="muted small">{p ? t("rag.progress", { i: p.docIndex + 1, n: p.docCount, chunks: p.chunksEmbedded }) : t("models.starting")}</span>
          </div>
        )}
        {stats.value && (
          <div class="stats">
            <span>{t("rag.statsDocs", { n: stats.value.docsScanned, changed: stats.value.docsChanged })}</span>
            <span>{t("rag.statsChunks", { n: stats.value.chunksAdded })}</span>
            <span>{formatNumber(stats.value.durationMs)} ms</span>
            {stats.value.fileErrors.length > 0 && (
              <ul class="warnings">
                {stats.value.fileErrors.map((f) => (
                  <li key={f.relPath}>
                    <code>{f.relPath}</code> — {f.reason}
                  </li>
                ))}
              </ul>
            )}
          </div>
        )}
        {error.value && (
          <div class="rag-error">
            <ErrorLine message={error.value.message} code={error.value.code} />
            {error.value.missing && (
              <Button small variant="primary" icon="download" disabled={pulls.value[pullEntry(error.value.missing).modelId] !== undefined} onClick={() => void install(error.value!.missing!)}>
                {pulls.value[pullEntry(error.value.missing).modelId] ? t("rag.installing") : t("rag.install", { model: error.value.missing })}
              </Button>
            )}
          </div>
        )}
        <h4 class="subhead">{t("rag.documents")}</h4>
        {docs.value === null ? (
          <p class="muted">{t("common.loading")}</p>
        ) : docs.value.length === 0 ? (
          <p class="muted">{t("rag.noDocs")}</p>
        ) : (
          <table class="table">
            <tbody>
              {docs.value.map((d) => (
                <tr key={d.docId}>
                  <td>{d.relPath}</td>
                  <td>{formatBytes(d.bytes)}</td>
                  <td>{d.indexed ? <Badge tone="good">{t("rag.indexed")}</Badge> : <Badge tone="warn">{t("rag.notIndexed")}</Badge>}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </Card>
      <Card title={t("rag.query")}>
        <form
          class="row gap"
          onSubmit={(e) => {
            e.preventDefault();
            if (query.value.trim()) void ask();
          }}
        >
          <input class="input grow" aria-label={t("rag.query")} placeholder={t("rag.queryPlaceholder")} value={query.value} onInput={(e) => (query.value = e.currentTarget.value)} />
          <Button type="submit" icon="search" disabled={!query.value.trim() || searching.value}>
            {t("rag.search")}
          </Button>
        </form>
        {hits.value && (hits.value.length === 0 ? <p class="muted">{t("rag.noHits")}</p> : (
          <ol class="hits">
            {hits.value.map((h) => (
              <li key={h.chunkId} class="hit">
                <div class="hit-head">
                  <strong>{h.docPath}</strong>
                  <span class="muted small">{t("rag.distance", { d: h.distance.toFixed(3) })}</span>
                </div>
                <p class="hit-text">{h.text}</p>
              </li>
            ))}
          </ol>
        ))}
      </Card>
      {renaming.value !== null && (
        <Modal
          title={t("common.rename")}
          onClose={() => (renaming.value = null)}
          footer={
            <Button
              variant="primary"
              onClick={() => {
                const name = renaming.value!.trim();
                renaming.value = null;
                if (name) void rag.updateMeta(c.id, JSON.stringify({ ...c.meta, name })).then(onChanged).catch((e) => reportError(t("rag.failed"), e));
              }}
            >
              {t("common.save")}
            </Button>
          }
        >
          <Field label={t("rag.name")}>
            <input class="input" value={renaming.value} onInput={(e) => (renaming.value = e.currentTarget.value)} />
          </Field>
        </Modal>
      )}
      {deleting.value && (
        <Confirm
          title={t("rag.deleteTitle", { name: c.meta.name })}
          body={t("rag.deleteBody")}
          confirmLabel={t("common.delete")}
          cancelLabel={t("common.cancel")}
          danger
          onCancel={() => (deleting.value = false)}
          onConfirm={() => {
            deleting.value = false;
            void rag
              .remove(c.id)
              .then(() => (seal("audit.rag.corpus_deleted", { corpusId: c.id }), onDeleted()))
              .catch((e) => reportError(t("rag.failed"), e));
          }}
        />
      )}
    </div>
  );
}

export function KnowledgeView() {
  const corpora = useSignal<Corpus[] | null>(null);
  const selected = useSignal<string | null>(null);
  const creating = useSignal(false);
  const refresh = async () => {
    try {
      const list = await rag.list();
      corpora.value = list.map((e) => parseCorpus(e.id, e.metaRaw)).sort((a, b) => a.meta.name.localeCompare(b.meta.name));
      if (!selected.value || !corpora.value.some((c) => c.id === selected.value)) selected.value = corpora.value[0]?.id ?? null;
    } catch (e) {
      corpora.value = [];
      reportError(t("rag.failed"), e);
    }
  };
  useEffect(() => void refresh(), []);
  const current = corpora.value?.find((c) => c.id === selected.value) ?? null;
  return (
    <div class="page">
      <PageHeader
        title={t("module.knowledge")}
        subtitle={t("rag.lead")}
        actions={
          <Button variant="primary" icon="plus" onClick={() => (creating.value = true)}>
            {t("rag.new")}
          </Button>
        }
      />
      {corpora.value === null ? (
        <p class="muted">{t("common.loading")}</p>
      ) : corpora.value.length === 0 ? (
        <Empty icon="knowledge" title={t("rag.emptyTitle")} body={t("rag.emptyBody")}>
          <Button variant="primary" icon="plus" onClick={() => (creating.value = true)}>
            {t("rag.new")}
          </Button>
        </Empty>
      ) : (
        <div class="split">
          <ul class="side-list">
            {corpora.value.map((c) => (
              <li key={c.id}>
                <button type="button" class={`side-item ${c.id === selected.value ? "is-active" : ""}`} onClick={() => (selected.value = c.id)}>
                  <span class="strong">{c.meta.name}</span>
                  <span class="muted small">{t("rag.docCount", { n: c.meta.docCount })}</span>
                </button>
              </li>
            ))}
          </ul>
          {current && <CorpusDetail c={current} onChanged={() => void refresh()} onDeleted={() => ((selected.value = null), void refresh())} />}
        </div>
      )}
      {creating.value && (
        <CreateCorpus
          onClose={() => (creating.value = false)}
          onCreated={(id) => {
            creating.value = false;
            selected.value = id;
            notify({ tone: "success", title: t("rag.created") });
            void refresh();
          }}
        />
      )}
    </div>
  );
}
