// Knowledge: document corpora (create, rename, delete, show the docs folder),
// their documents with indexed flags, re-index with progress, and a query box.
import { type Signal, useSignal } from "@preact/signals";
import { useEffect, useMemo } from "preact/hooks";
import type { RagDocRecord, RagHit, RagReindexStats } from "../../bridge/types";
import { notify } from "../../state/store";
import { formatBytes, formatNumber, t } from "../../i18n/i18n";
import { Badge, Button, Card, Empty, ErrorLine, Field, IconButton, Modal, PageHeader, Progress } from "../../ui/controls";
import { ConfirmDelete, DeleteButton } from "../../ui/delete";
import { copyText } from "../../ui/markdown";
import { pulls } from "../models/model";
import { type EmbedChoice, embeddingChoices, pullEntry } from "./embedding";
import { type Corpus, corpusPage, createCorpus, deleteCorpus, knowledgePage, renameCorpus, revealCorpus, useInChat, usedInChat } from "./model";

type Detail = ReturnType<typeof corpusPage>;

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
    const e = choices.value?.find((x) => x.model === model.value);
    if (!e) return;
    const made = await createCorpus(name.value.trim(), e);
    if ("id" in made) onCreated(made.id);
    else error.value = made.refused;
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

function FolderPath({ folder }: { folder: string }) {
  return (
    <div class="folder-path">
      <code title={folder}>{folder}</code>
      <IconButton icon="copy" label={t("rag.copyPath")} onClick={() => copyText(folder)} />
    </div>
  );
}

// Why a damaged collection offers nothing that writes to it, on each control.
const locked = (c: Corpus) => (c.damaged ? { disabled: true, title: t("rag.damagedLocked") } : {});

function IndexBar({ c, detail, onChanged }: { c: Corpus; detail: Detail; onChanged: () => void }) {
  const { indexing, reindex, scan } = detail;
  return (
    <div class="row gap">
      <Button icon="refresh" variant="primary" disabled={indexing.value} onClick={() => void reindex(c, onChanged)} {...locked(c)}>
        {indexing.value ? t("rag.indexing") : t("rag.reindex")}
      </Button>
      <Button icon="search" variant="ghost" onClick={() => void scan(c)} {...locked(c)}>
        {t("rag.rescan")}
      </Button>
      <label class="mini-toggle" title={locked(c).title}>
        <input type="checkbox" checked={usedInChat(c)} disabled={c.damaged} onChange={(e) => useInChat(c, e.currentTarget.checked)} />
        {t("rag.useInChat")}
      </label>
    </div>
  );
}

function IndexProgress({ detail }: { detail: Detail }) {
  const p = detail.progress.value;
  return (
    <div class="pull">
      <Progress value={p && p.docCount ? (p.docIndex / p.docCount) * 100 : null} label={t("rag.indexing")} />
      <span class="muted small">
        {p ? t("rag.progress", { i: formatNumber(p.docIndex), n: formatNumber(p.docCount), chunks: formatNumber(p.chunksEmbedded) }) : t("rag.lookingThrough")}
      </span>
    </div>
  );
}

function IndexStats({ stats }: { stats: RagReindexStats }) {
  return (
    <div class="stats">
      <span>{t("rag.statsDocs", { n: stats.docsScanned, changed: stats.docsChanged })}</span>
      <span>{t("rag.statsChunks", { n: stats.chunksAdded })}</span>
      <span>{formatNumber(stats.durationMs)} ms</span>
      {stats.fileErrors.length > 0 && (
        <ul class="warnings">
          {stats.fileErrors.map((f) => (
            <li key={f.relPath}>
              <code>{f.relPath}</code> — {f.reason}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

// The error of a re-index or query; a missing embedding model comes with
// the button that pulls it.
function IndexError({ detail }: { detail: Detail }) {
  const error = detail.error.value!;
  const missing = error.missing;
  return (
    <div class="rag-error">
      <ErrorLine message={error.message} code={error.code} />
      {missing && (
        <Button
          small
          variant="primary"
          icon="download"
          disabled={pulls.value[pullEntry(missing).modelId] !== undefined}
          onClick={() => void detail.install(missing)}
        >
          {pulls.value[pullEntry(missing).modelId] ? t("rag.installing") : t("rag.install", { model: missing })}
        </Button>
      )}
    </div>
  );
}

// A folder may hold hundreds of thousands of files: the table shows one
// page of them at a time, so the page stays as quick as with a few.
const DOC_PAGE_ROWS = 100;

function DocPager({ at, pages, total, onGo }: { at: number; pages: number; total: number; onGo: (page: number) => void }) {
  const from = at * DOC_PAGE_ROWS + 1;
  const to = Math.min(total, (at + 1) * DOC_PAGE_ROWS);
  return (
    <div class="row gap doc-pager">
      <Button small variant="ghost" disabled={at === 0} onClick={() => onGo(at - 1)}>
        {t("rag.pagePrevious")}
      </Button>
      <span class="muted small" aria-live="polite">
        {t("rag.pageRange", { from: formatNumber(from), to: formatNumber(to), n: formatNumber(total) })}
      </span>
      <Button small variant="ghost" disabled={at >= pages - 1} onClick={() => onGo(at + 1)}>
        {t("rag.pageNext")}
      </Button>
    </div>
  );
}

function Documents({ docs }: { docs: RagDocRecord[] | null }) {
  const page = useSignal(0);
  if (docs === null) return <p class="muted">{t("common.loading")}</p>;
  if (docs.length === 0) return <p class="muted">{t("rag.noDocs")}</p>;
  const pages = Math.ceil(docs.length / DOC_PAGE_ROWS);
  // A rescan that found fewer files keeps the reader on the last page there is.
  const at = Math.min(page.value, pages - 1);
  return (
    <>
      <table class="table">
        <tbody>
          {docs.slice(at * DOC_PAGE_ROWS, (at + 1) * DOC_PAGE_ROWS).map((d) => (
            <tr key={d.docId}>
              <td>{d.relPath}</td>
              <td>{formatBytes(d.bytes)}</td>
              <td>{d.indexed ? <Badge tone="good">{t("rag.indexed")}</Badge> : <Badge tone="warn">{t("rag.notIndexed")}</Badge>}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {pages > 1 && <DocPager at={at} pages={pages} total={docs.length} onGo={(n) => (page.value = n)} />}
    </>
  );
}

function Hits({ hits }: { hits: RagHit[] }) {
  if (hits.length === 0) return <p class="muted">{t("rag.noHits")}</p>;
  return (
    <ol class="hits">
      {hits.map((h) => (
        <li key={h.chunkId} class="hit">
          <div class="hit-head">
            <strong>{h.docPath}</strong>
            <span class="muted small">{t("rag.distance", { d: h.distance.toFixed(3) })}</span>
          </div>
          <p class="hit-text">{h.text}</p>
        </li>
      ))}
    </ol>
  );
}

function QueryCard({ c, detail }: { c: Corpus; detail: Detail }) {
  const query = useSignal("");
  return (
    <Card title={t("rag.query")}>
      <form
        class="row gap"
        onSubmit={(e) => {
          e.preventDefault();
          if (query.value.trim()) void detail.ask(c, query.value);
        }}
      >
        <input
          class="input grow"
          aria-label={t("rag.query")}
          placeholder={t("rag.queryPlaceholder")}
          value={query.value}
          onInput={(e) => (query.value = e.currentTarget.value)}
        />
        <Button type="submit" icon="search" disabled={!query.value.trim() || detail.searching.value}>
          {t("rag.search")}
        </Button>
      </form>
      {detail.hits.value && <Hits hits={detail.hits.value} />}
    </Card>
  );
}

function RenameDialog({ renaming, onSave }: { renaming: Signal<string | null>; onSave: (name: string) => void }) {
  return (
    <Modal
      title={t("common.rename")}
      onClose={() => (renaming.value = null)}
      footer={
        <Button
          variant="primary"
          onClick={() => {
            const name = renaming.value!.trim();
            renaming.value = null;
            if (name) onSave(name);
          }}
        >
          {t("common.save")}
        </Button>
      }
    >
      <Field label={t("rag.name")}>
        <input class="input" value={renaming.value!} onInput={(e) => (renaming.value = e.currentTarget.value)} />
      </Field>
    </Modal>
  );
}

function CorpusDetail({ c, onChanged, onDeleted }: { c: Corpus; onChanged: () => void; onDeleted: () => void }) {
  const detail = useMemo(corpusPage, []);
  const renaming = useSignal<string | null>(null);
  const deleting = useSignal<Corpus | null>(null);
  useEffect(detail.findRoot, []);
  useEffect(() => detail.open(c), [c.id]);
  const folder = detail.root.value ? `${detail.root.value}/${c.id}/docs` : null;
  return (
    <div class="stack-lg">
      <Card
        title={c.meta.title}
        actions={
          <>
            <Button small variant="ghost" icon="folder" onClick={() => revealCorpus(c)}>
              {t("rag.openFolder")}
            </Button>
            <Button small variant="ghost" icon="edit" onClick={() => (renaming.value = c.meta.title)} {...locked(c)}>
              {t("common.rename")}
            </Button>
            <DeleteButton onClick={() => (deleting.value = c)} busy={detail.indexing.value ? t("rag.deleteWhileIndexing") : undefined} />
          </>
        }
      >
        {c.damaged ? (
          <p class="rag-damaged" role="note">
            {t("rag.damaged", { file: `corpora/${c.id}/meta.json` })} {t("rag.damagedLocked")}
          </p>
        ) : (
          <p class="muted small">
            {t("rag.metaLine", { model: c.meta.embedModel, dim: c.meta.embedDim })}
            {" · "}
            {t("rag.folderHint")}
          </p>
        )}
        {folder && <FolderPath folder={folder} />}
        <IndexBar c={c} detail={detail} onChanged={onChanged} />
        {detail.indexing.value && <IndexProgress detail={detail} />}
        {detail.stats.value && <IndexStats stats={detail.stats.value} />}
        {detail.error.value && <IndexError detail={detail} />}
      </Card>
      {/* The search comes before the documents: on a large collection their
          list is a page of 100 rows. */}
      <QueryCard c={c} detail={detail} />
      <Card title={t("rag.documents")}>{c.damaged ? <p class="muted">{t("rag.damagedDocs")}</p> : <Documents key={c.id} docs={detail.docs.value} />}</Card>
      {renaming.value !== null && <RenameDialog renaming={renaming} onSave={(name) => renameCorpus(c, name, onChanged)} />}
      <ConfirmDelete
        pending={deleting}
        title={(d) => t("rag.deleteTitle", { name: d.meta.title })}
        body={t("rag.deleteBody")}
        onDelete={(d) => deleteCorpus(d, onDeleted)}
      />
    </div>
  );
}

function NewCorpusButton({ onClick }: { onClick: () => void }) {
  return (
    <Button variant="primary" icon="plus" onClick={onClick}>
      {t("rag.new")}
    </Button>
  );
}

function CorpusList({ corpora, selected }: { corpora: Corpus[]; selected: Signal<string | null> }) {
  return (
    <ul class="side-list">
      {corpora.map((c) => (
        <li key={c.id}>
          <button type="button" class={`side-item ${c.id === selected.value ? "is-active" : ""}`} onClick={() => (selected.value = c.id)}>
            <span class="strong">{c.meta.title}</span>
            <span class="muted small">{c.damaged ? t("rag.damagedShort") : t("rag.docCount", { n: c.meta.docCount })}</span>
          </button>
        </li>
      ))}
    </ul>
  );
}

export function KnowledgeView() {
  const { corpora, selected, refresh } = useMemo(knowledgePage, []);
  const creating = useSignal(false);
  useEffect(() => void refresh(), []);
  const current = corpora.value?.find((c) => c.id === selected.value) ?? null;
  return (
    <div class="page">
      <PageHeader title={t("module.knowledge")} subtitle={t("rag.lead")} actions={<NewCorpusButton onClick={() => (creating.value = true)} />} />
      {corpora.value === null ? (
        <p class="muted">{t("common.loading")}</p>
      ) : corpora.value.length === 0 ? (
        <Empty icon="knowledge" title={t("rag.emptyTitle")} body={t("rag.emptyBody")}>
          <NewCorpusButton onClick={() => (creating.value = true)} />
        </Empty>
      ) : (
        <div class="split">
          <CorpusList corpora={corpora.value} selected={selected} />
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
