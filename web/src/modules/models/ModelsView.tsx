// Models: the local runtime (detect, models present and loaded, sync,
// verify), the catalogue with pulls and deletes, and the hub downloads.
import { type Signal, useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import type { CatalogueModel } from "../../bridge/commands";
import type { HfPullProgress, OllamaModel, RuntimeDetection } from "../../bridge/types";
import { updatePrefs } from "../../state/store";
import type { MessageKey } from "../../i18n/en";
import { formatBytes, formatRemaining, shortFolder, t } from "../../i18n/i18n";
import { looksLikeEmbedding } from "./kinds";
import { Badge, Button, Card, Confirm, Empty, ErrorLine, Field, PageHeader, Progress } from "../../ui/controls";
import { ConfirmDelete, DeleteButton } from "../../ui/delete";
import { Icon } from "../../ui/icons";
import { localModel } from "../../state/choices";
import {
  CATALOGUE,
  type PullState,
  askHomeFolder,
  homeFolder,
  GATED_LICENCES,
  cancelHubPull,
  cancelPull,
  detectRuntime,
  hubCache,
  hubModelId,
  installedEntry,
  openHubPage,
  pullErrors,
  pullFromHub,
  pullModel,
  pulls,
  rate,
  removeFromHubCache,
  removeModel,
  storageSpace,
  storeError,
  syncRuntime,
  validHubRepo,
  verifyRuntime,
} from "./model";

function RuntimeDown({ d }: { d: RuntimeDetection }) {
  return (
    <div class="runtime-down">
      <Badge tone="bad">{t(`runtime.${d.status}` as MessageKey)}</Badge>
      <p>{t("models.notRunning")}</p>
      <ol class="steps">
        <li>{t("models.step1")}</li>
        <li>{t("models.step2")}</li>
        <li>{t("models.step3")}</li>
      </ol>
      <p class="muted small">{d.message}</p>
    </div>
  );
}

function InstalledRow({ m, loaded, onDelete }: { m: OllamaModel; loaded: boolean; onDelete: () => void }) {
  return (
    <tr>
      <td>{m.name}</td>
      <td>{m.size ? formatBytes(m.size) : "—"}</td>
      <td>{loaded ? <Badge tone="good">{t("models.loaded")}</Badge> : <span class="muted">{t("models.installed")}</span>}</td>
      <td class="row-actions">
        {looksLikeEmbedding(m) ? (
          // An embedding model turns documents into vectors; a chat cannot use it.
          <span class="muted small">{t("models.forDocuments")}</span>
        ) : localModel.value === m.name ? (
          <Badge>{t("models.selected")}</Badge>
        ) : (
          <Button small variant="ghost" onClick={() => ((localModel.value = m.name), updatePrefs({ selectedLocalModel: m.name }))}>
            {t("models.use")}
          </Button>
        )}
        <DeleteButton onClick={onDelete} />
      </td>
    </tr>
  );
}

// Sync and verify of the chosen model, with what the runtime answered (kept
// by the panel, so that it outlives a detection in between).
function RuntimeActions({ note }: { note: Signal<string | null> }) {
  const busy = useSignal<string | null>(null);
  const sync = async () => {
    busy.value = "sync";
    note.value = await syncRuntime(localModel.value);
    busy.value = null;
  };
  const verify = async () => {
    busy.value = "verify";
    const said = await verifyRuntime(localModel.value);
    busy.value = null;
    if (said !== null) note.value = said;
  };
  return (
    <div class="row gap">
      <Button small icon="refresh" disabled={!localModel.value || busy.value !== null} onClick={() => void sync()}>
        {busy.value === "sync" ? t("models.syncing") : t("models.sync")}
      </Button>
      <Button small icon="check" disabled={!localModel.value || busy.value !== null} onClick={() => void verify()}>
        {t("models.verify")}
      </Button>
      {note.value && <span class="muted small">{note.value}</span>}
    </div>
  );
}

function RuntimePanel({ d, onRefresh }: { d: RuntimeDetection | null; onRefresh: () => void }) {
  const removing = useSignal<string | null>(null);
  const note = useSignal<string | null>(null);
  const ok = d?.status === "detected";
  return (
    <Card
      title={t("models.runtime")}
      actions={
        <Button small variant="ghost" icon="refresh" onClick={onRefresh}>
          {t("models.detect")}
        </Button>
      }
    >
      {!d ? (
        <p class="muted">{t("common.loading")}</p>
      ) : !ok && d.status !== "no_models" ? (
        <RuntimeDown d={d} />
      ) : (
        <>
          <div class="runtime-row">
            <Badge tone={ok ? "good" : "warn"}>{t(`runtime.${d.status}` as MessageKey)}</Badge>
            <span class="muted small">{d.base_url}</span>
          </div>
          <table class="table">
            <thead>
              <tr>
                <th>{t("models.name")}</th>
                <th>{t("models.size")}</th>
                <th>{t("models.state")}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {d.models.map((m) => (
                <InstalledRow key={m.name} m={m} loaded={d.loaded_models.some((l) => l.name === m.name)} onDelete={() => (removing.value = m.name)} />
              ))}
            </tbody>
          </table>
          <RuntimeActions note={note} />
        </>
      )}
      <ConfirmDelete
        pending={removing}
        title={(name) => t("models.deleteTitle", { name })}
        body={t("models.deleteBody")}
        onDelete={(name) => void removeModel(installedEntry(name), onRefresh)}
      />
    </Card>
  );
}

// A pull in flight: the bytes, rate and time left once the runtime has sent
// its first figures (until then it is starting) on the name's line, and its
// bar along the foot of the cell, so the row keeps its height while it runs.
function PullLine({ m, pull }: { m: CatalogueModel; pull: PullState }) {
  const p = pull.progress;
  const bytes = p && p.bytesCompleted !== null && p.bytesTotal !== null ? { bytesCompleted: p.bytesCompleted, bytesTotal: p.bytesTotal } : null;
  const r = bytes ? rate(bytes, Date.now() - pull.startedAt) : null;
  const figures =
    bytes && r
      ? `${formatBytes(bytes.bytesCompleted)} / ${formatBytes(bytes.bytesTotal)} · ${formatBytes(r.bps)}/s${r.leftMs !== null ? ` · ${t("models.left", { left: formatRemaining(r.leftMs) })}` : ""}`
      : t("models.starting");
  return (
    <>
      <span class="muted small pull-figures" title={figures}>
        {figures}
      </span>
      <Progress value={p ? p.percent : null} label={t("models.pulling", { name: m.displayName })} />
    </>
  );
}

function CatalogueRow({
  m,
  have,
  runtimeUp,
  onPull,
  onDelete,
}: {
  m: CatalogueModel;
  have: boolean;
  runtimeUp: boolean;
  onPull: () => void;
  onDelete: () => void;
}) {
  const pull = pulls.value[m.modelId];
  const err = pullErrors.value[m.modelId];
  return (
    <tr data-model={m.modelId}>
      <td class="name-cell">
        <div class="name-line">
          <span class="strong">{m.displayName}</span>
          {pull && <PullLine m={m} pull={pull} />}
        </div>
        {err && <ErrorLine message={err.message} code={err.code} />}
      </td>
      <td>
        <code>{m.registryTag}</code>
      </td>
      <td>{formatBytes(m.estimatedSizeBytes)}</td>
      <td>
        {m.licenseFamily}
        {GATED_LICENCES.has(m.licenseFamily) && <span class="muted small"> · {t("models.acceptNeeded")}</span>}
      </td>
      <td class="row-actions">
        {pull ? (
          <Button small variant="ghost" icon="stop" disabled={pull.cancelling} onClick={() => void cancelPull(m.modelId)}>
            {t("common.cancel")}
          </Button>
        ) : have ? (
          <DeleteButton onClick={onDelete} />
        ) : (
          <Button small icon="download" disabled={!runtimeUp} title={runtimeUp ? undefined : t("models.installNeedsRuntime")} onClick={onPull}>
            {t("models.pull")}
          </Button>
        )}
      </td>
    </tr>
  );
}

function Catalogue({
  installed,
  runtimeUp,
  storagePath,
  free,
  onPulled,
  onChanged,
}: {
  installed: string[];
  runtimeUp: boolean;
  storagePath: string;
  free: number | null;
  onPulled: (m: CatalogueModel, ok: boolean) => void;
  onChanged: () => void;
}) {
  const accept = useSignal<CatalogueModel | null>(null);
  const deleting = useSignal<CatalogueModel | null>(null);
  const pull = (m: CatalogueModel) => void pullModel(m, storagePath).then((ok) => onPulled(m, ok));
  const start = (m: CatalogueModel) => {
    if (GATED_LICENCES.has(m.licenseFamily)) accept.value = m;
    else pull(m);
  };
  return (
    <Card
      title={t("models.catalogue")}
      actions={
        <span class="muted small" data-tip={storagePath}>
          {free === null ? "" : t("models.free", { free: formatBytes(free), path: shortFolder(storagePath, homeFolder.value) })}
        </span>
      }
    >
      {!runtimeUp && (
        <p class="table-note" role="note">
          <Icon name="warning" size={15} />
          {t("models.installNeedsRuntime")}
        </p>
      )}
      {/* Fixed columns: a pull's progress in the first one moves nothing else. */}
      <table class="table catalogue-table">
        <colgroup>
          <col class="col-name" />
          <col class="col-tag" />
          <col class="col-size" />
          <col class="col-licence" />
          <col class="col-actions" />
        </colgroup>
        <thead>
          <tr>
            <th>{t("models.name")}</th>
            <th>{t("models.tag")}</th>
            <th>{t("models.size")}</th>
            <th>{t("models.licence")}</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {CATALOGUE.map((m) => (
            <CatalogueRow
              key={m.modelId}
              m={m}
              have={installed.some((n) => n === m.registryTag || n === `${m.registryTag}:latest`)}
              runtimeUp={runtimeUp}
              onPull={() => start(m)}
              onDelete={() => (deleting.value = m)}
            />
          ))}
        </tbody>
      </table>
      {accept.value && (
        <Confirm
          title={t("models.licenceTitle", { name: accept.value.displayName })}
          body={t("models.licenceBody", { family: accept.value.licenseFamily })}
          confirmLabel={t("models.acceptPull")}
          cancelLabel={t("common.cancel")}
          onCancel={() => (accept.value = null)}
          onConfirm={() => {
            const m = accept.value!;
            accept.value = null;
            pull(m);
          }}
        />
      )}
      <ConfirmDelete
        pending={deleting}
        title={(m) => t("models.deleteTitle", { name: m.displayName })}
        body={t("models.deleteBody")}
        onDelete={(m) => void removeModel(m, onChanged)}
      />
    </Card>
  );
}

type HubRun = { modelId: string; progress: HfPullProgress | null };

function HubProgress({ run }: { run: HubRun }) {
  return (
    <div class="pull">
      <Progress value={run.progress ? run.progress.percent : null} label={t("models.hfDownload")} />
      <span class="muted small">
        {run.progress
          ? t("models.hfFile", {
              i: run.progress.fileIndex + 1,
              n: run.progress.fileCount,
              name: run.progress.fileName,
              done: formatBytes(run.progress.bytesDone),
              total: formatBytes(run.progress.bytesTotal),
            })
          : t("models.starting")}
      </span>
    </div>
  );
}

// What the hub's cache holds, each with its delete.
function HubCache({ cache, onDelete }: { cache: string[] | null; onDelete: (id: string) => void }) {
  if (cache === null) return <p class="muted">{t("common.loading")}</p>;
  if (cache.length === 0) return <p class="muted">{t("models.cacheEmpty")}</p>;
  return (
    <ul class="plain-list">
      {cache.map((id) => (
        <li key={id}>
          <code>{id}</code>
          <DeleteButton onClick={() => onDelete(id)} />
        </li>
      ))}
    </ul>
  );
}

function Hub() {
  const repo = useSignal("");
  const token = useSignal("");
  const accepted = useSignal(false);
  const running = useSignal<HubRun | null>(null);
  const error = useSignal<{ message: string; code: string } | null>(null);
  const cache = useSignal<string[] | null>(null);
  const deleting = useSignal<string | null>(null);
  const scan = () =>
    hubCache()
      .then((ids) => (cache.value = ids))
      .catch((e) => ((error.value = storeError(e)), (cache.value = [])));
  useEffect(() => void scan(), []);
  const valid = validHubRepo(repo.value);
  const download = async () => {
    const hfRepoId = repo.value.trim();
    const modelId = hubModelId(hfRepoId);
    const hfToken = token.value;
    token.value = "";
    error.value = null;
    running.value = { modelId, progress: null };
    const outcome = await pullFromHub({ modelId, hfRepoId, hfToken, licenseAccepted: accepted.value }, (pp) => {
      if (running.value?.modelId === pp.modelId) running.value = { modelId, progress: pp };
    });
    if (outcome === "done") void scan();
    else if (outcome !== "cancelled") error.value = outcome;
    running.value = null;
  };
  const run = running.value;
  return (
    <Card title={t("models.hub")}>
      <div class="form-grid">
        <Field label={t("models.repo")} hint={t("models.repoHint")}>
          <input class="input" placeholder="organisation/model" value={repo.value} onInput={(e) => (repo.value = e.currentTarget.value)} />
        </Field>
        <Field label={t("models.token")} hint={t("models.tokenHint")}>
          <input class="input" type="password" autoComplete="off" value={token.value} onInput={(e) => (token.value = e.currentTarget.value)} />
        </Field>
      </div>
      <label class="check-row">
        <input type="checkbox" checked={accepted.value} onChange={(e) => (accepted.value = e.currentTarget.checked)} />
        <span>{t("models.hfAccept")}</span>
      </label>
      <div class="row gap">
        {run ? (
          <Button icon="stop" variant="ghost" onClick={() => void cancelHubPull(run.modelId)}>
            {t("common.cancel")}
          </Button>
        ) : (
          <Button icon="download" disabled={!valid} onClick={() => void download()}>
            {t("models.hfDownload")}
          </Button>
        )}
        <Button variant="ghost" icon="external" disabled={!valid} onClick={() => openHubPage(repo.value)}>
          {t("models.openPage")}
        </Button>
      </div>
      {run && <HubProgress run={run} />}
      {error.value && <ErrorLine message={error.value.message} code={error.value.code} />}
      <h4 class="subhead">{t("models.cache")}</h4>
      <HubCache cache={cache.value} onDelete={(id) => (deleting.value = id)} />
      <ConfirmDelete
        pending={deleting}
        title={(name) => t("models.deleteTitle", { name })}
        body={t("models.hfDeleteBody")}
        onDelete={(id) =>
          void removeFromHubCache(id)
            .then(scan)
            .catch((e) => (error.value = storeError(e)))
        }
      />
    </Card>
  );
}

export function ModelsView() {
  useEffect(askHomeFolder, []);
  const d = useSignal<RuntimeDetection | null>(null);
  const storagePath = useSignal("unknown");
  const free = useSignal<number | null>(null);
  // Models pulled since the last detection, and whether the installed table
  // above the catalogue waits for the pointer: a finished pull joins that
  // table only once no pull runs and the pointer has left the catalogue, so
  // that no row moves under it.
  const pulled = useSignal<string[]>([]);
  const pointed = useSignal(false);
  const held = useSignal(false);
  const refresh = async () => {
    held.value = false;
    d.value = await detectRuntime();
    pulled.value = [];
    const space = await storageSpace();
    storagePath.value = space.path;
    free.value = space.free;
  };
  const running = Object.keys(pulls.value).length > 0;
  useEffect(() => {
    if (held.value && !pointed.value && !running) void refresh();
  }, [held.value, pointed.value, running]);
  const onPulled = (m: CatalogueModel, ok: boolean) => {
    if (ok) pulled.value = [...pulled.value, m.registryTag];
    held.value = true;
  };
  useEffect(() => void refresh(), []);
  return (
    <div class="page">
      <PageHeader title={t("module.models")} subtitle={t("models.lead")} />
      <RuntimePanel d={d.value} onRefresh={() => void refresh()} />
      <div onMouseEnter={() => (pointed.value = true)} onMouseLeave={() => (pointed.value = false)}>
        <Catalogue
          installed={[...(d.value?.models.map((m) => m.name) ?? []), ...pulled.value]}
          runtimeUp={d.value?.status === "detected" || d.value?.status === "no_models"}
          storagePath={storagePath.value}
          free={free.value}
          onPulled={onPulled}
          onChanged={() => void refresh()}
        />
      </div>
      <Hub />
      {d.value && d.value.models.length === 0 && d.value.status === "no_models" && (
        <Empty icon="models" title={t("models.noneTitle")} body={t("models.noneBody")} />
      )}
    </div>
  );
}
