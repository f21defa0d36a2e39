// The Models page's state and its calls to the core: the pulls in flight and
// their failures (the Knowledge page pulls its embedding model through them
// too), the runtime's detection and storage, and the hub downloads.
import { signal } from "@preact/signals";
import { type CatalogueModel, inference, store } from "../../bridge/commands";
import { BridgeError, bridge } from "../../bridge/core";
import { ignoreFailure } from "../../bridge/ignore-failure";
import { paths } from "../../bridge/shell";
import type { HfPullProgress, PullProgress, RuntimeDetection } from "../../bridge/types";
import { readPreferences } from "../../state/preferences";
import { notify, prefs, reportError } from "../../state/store";
import type { MessageKey } from "../../i18n/en";
import { t } from "../../i18n/i18n";
import { localModels, runtimeStatus } from "../../state/choices";
import { chatModelNames } from "./kinds";

export const CATALOGUE: CatalogueModel[] = [
  { modelId: "llama3_2_3b", registryTag: "llama3.2:3b", displayName: "Llama 3.2 3B", estimatedSizeBytes: 2019393189, licenseFamily: "llama" },
  { modelId: "qwen2_5_7b", registryTag: "qwen2.5:7b", displayName: "Qwen 2.5 7B", estimatedSizeBytes: 4683087332, licenseFamily: "apache" },
  { modelId: "mistral_7b", registryTag: "mistral:7b", displayName: "Mistral 7B", estimatedSizeBytes: 4113301824, licenseFamily: "apache" },
  { modelId: "gemma2_2b", registryTag: "gemma2:2b", displayName: "Gemma 2 2B", estimatedSizeBytes: 1629518495, licenseFamily: "gemma" },
  { modelId: "nomic_embed_text", registryTag: "nomic-embed-text", displayName: "Nomic Embed Text", estimatedSizeBytes: 274302450, licenseFamily: "apache" },
];

// Licence families that need the user's explicit acceptance.
export const GATED_LICENCES = new Set(["llama", "gemma"]);

export const PULL_ERRORS: Record<string, MessageKey> = {
  ollama_unreachable: "models.err.unreachable",
  ollama_dropped: "models.err.dropped",
  network: "models.err.network",
  disk_full: "models.err.diskFull",
  model_not_found: "models.err.notFound",
  rate_limited: "models.err.rateLimited",
  checksum_mismatch: "models.err.checksum",
  invalid_input: "models.err.invalid",
  unknown: "models.err.unknown",
  hf_auth_failed: "models.err.hfAuth",
  hf_gated_not_accepted: "models.err.hfGated",
  hf_repo_not_found: "models.err.hfRepo",
  hf_home_unresolvable: "models.err.hfHome",
  not_found: "models.err.notFound",
  io: "models.err.io",
  invalid_scheme: "models.err.invalid",
  invalid_url: "models.err.invalid",
  open_failed: "models.err.unknown",
};

export function storeError(e: unknown): { message: string; code: string } {
  if (e instanceof BridgeError) {
    const key = PULL_ERRORS[e.code];
    return { message: key ? t(key) : t("models.err.unknown"), code: e.message };
  }
  return { message: t("models.err.unknown"), code: String(e) };
}

export interface PullState {
  progress: PullProgress | null;
  startedAt: number;
  cancelling: boolean;
}
export const pulls = signal<Record<string, PullState>>({});

// The user's home folder as the shell names it, asked once; null until it
// answers (folders show whole until then).
export const homeFolder = signal<string | null>(null);
let homeAsked = false;
export function askHomeFolder(): void {
  if (homeAsked) return;
  homeAsked = true;
  paths.home().then((h) => (homeFolder.value = h), ignoreFailure("a folder shown whole is still right"));
}
export const pullErrors = signal<Record<string, { message: string; code: string }>>({});

// Bytes per second and seconds left from the progress so far.
export function rate(p: { bytesCompleted: number; bytesTotal: number }, elapsedMs: number): { bps: number; leftMs: number | null } {
  const bps = elapsedMs > 0 ? (p.bytesCompleted * 1000) / elapsedMs : 0;
  const leftMs = bps > 0 && p.bytesTotal > p.bytesCompleted ? ((p.bytesTotal - p.bytesCompleted) / bps) * 1000 : null;
  return { bps, leftMs };
}

// Answers whether the model is now installed.
export async function pullModel(m: CatalogueModel, storagePath: string): Promise<boolean> {
  pulls.value = { ...pulls.value, [m.modelId]: { progress: null, startedAt: Date.now(), cancelling: false } };
  const { [m.modelId]: _, ...rest } = pullErrors.value;
  pullErrors.value = rest;
  const stop = await bridge().listen("ai_runtime:pull_progress", (p) => {
    const pp = p as PullProgress;
    const cur = pulls.value[pp.modelId];
    if (cur) pulls.value = { ...pulls.value, [pp.modelId]: { ...cur, progress: pp } };
  });
  try {
    await store.pull(m, true, storagePath);
    notify({ tone: "success", title: t("models.pulled", { name: m.displayName }) });
    return true;
  } catch (e) {
    if (!(e instanceof BridgeError && e.code === "cancelled")) pullErrors.value = { ...pullErrors.value, [m.modelId]: storeError(e) };
    return false;
  } finally {
    stop();
    const { [m.modelId]: _done, ...others } = pulls.value;
    pulls.value = others;
  }
}

export async function cancelPull(modelId: string): Promise<void> {
  const cur = pulls.value[modelId];
  if (cur) pulls.value = { ...pulls.value, [modelId]: { ...cur, cancelling: true } };
  await store.pullCancel(modelId).catch((e: unknown) => reportError(t("models.cancelFailed"), e));
}

// An installed model as the store's delete names it.
export function installedEntry(name: string): { modelId: string; registryTag: string; displayName: string } {
  return {
    modelId: name
      .replace(/[^a-z0-9]+/gi, "_")
      .replace(/^_+|_+$/g, "")
      .toLowerCase(),
    registryTag: name,
    displayName: name,
  };
}

// Deletes a model from the runtime; `done` runs only once it is gone, and a
// refusal is said as a notice since no row is left to show it.
export function removeModel(m: { modelId: string; registryTag: string; displayName: string }, done: () => void): Promise<void> {
  return store
    .remove(m.modelId, m.registryTag, m.displayName)
    .then(done)
    .catch((e: unknown) => {
      const why = storeError(e);
      notify({ tone: "error", title: why.message, detail: why.code });
    });
}

// What syncing the runtime to the chosen model came to, in words; the model
// stays loaded as long as the keep-alive preference says.
export async function syncRuntime(model: string): Promise<string> {
  try {
    const r = await inference.sync(model, prefs.value ? readPreferences(prefs.value).keepAlive : undefined);
    return r.synced ? t("models.synced", { model: r.model }) : r.message;
  } catch (e) {
    return e instanceof Error ? e.message : String(e);
  }
}

// Which model the runtime has loaded against the chosen one, in words; null
// when the core could not be asked, which a notice says.
export async function verifyRuntime(model: string): Promise<string | null> {
  const r = await inference.verifyLoaded(model).catch((e) => (reportError(t("models.verifyError"), e), null));
  if (!r) return null;
  return r.kind === "match"
    ? t("models.verifyMatch", { model: r.loaded })
    : r.kind === "mismatch"
      ? t("models.verifyMismatch", { loaded: r.loaded, intended: r.intended })
      : r.kind === "not_loaded"
        ? t("models.verifyNotLoaded", { model: r.intended })
        : t("models.verifyFailed", { reason: r.reason });
}

// The runtime as detected now; an unreachable one when the core cannot say,
// with the failure's text where a detection gives its own message, so the
// runtime panel shows why. The chat's runtime status and model list follow it.
export async function detectRuntime(): Promise<RuntimeDetection> {
  const det = await inference.detect().catch((e): RuntimeDetection => ({
    provider: "ollama",
    base_url: "",
    status: "unreachable",
    models: [],
    loaded_models: [],
    message: e instanceof Error ? e.message : String(e),
  }));
  runtimeStatus.value = det.status;
  localModels.value = chatModelNames(det.models);
  return det;
}

// Where pulled models are stored and the free space there; "unknown" and null
// when the core cannot tell, which a notice says.
export async function storageSpace(): Promise<{ path: string; free: number | null }> {
  const failed =
    <T>(fallback: T) =>
    (e: unknown) => (reportError(t("models.storageFailed"), e), fallback);
  const path = await store.storagePath().catch(failed("unknown"));
  return { path, free: path !== "unknown" ? await store.freeSpace(path).catch(failed(null)) : null };
}

// The store's id for a hub repository.
export const hubModelId = (repo: string) =>
  repo
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "_")
    .replace(/^_|_$/g, "")
    .slice(0, 48);

export const validHubRepo = (repo: string) => /^[A-Za-z0-9._-]+\/[A-Za-z0-9._-]+$/.test(repo.trim()) && !repo.includes("..");

export type HubOutcome = "done" | "cancelled" | { message: string; code: string };

// Downloads a hub repository, handing each file's progress to `onProgress`.
export async function pullFromHub(
  pull: { modelId: string; hfRepoId: string; hfToken: string; licenseAccepted: boolean },
  onProgress: (p: HfPullProgress) => void,
): Promise<HubOutcome> {
  const stop = await bridge().listen("ai_runtime:hf_pull_progress", (p) => onProgress(p as HfPullProgress));
  try {
    await store.hfPull({ ...pull, displayName: pull.hfRepoId, estimatedSizeBytes: 0, licenseFamily: "hub" });
    notify({ tone: "success", title: t("models.hfDone", { repo: pull.hfRepoId }) });
    return "done";
  } catch (e) {
    return e instanceof BridgeError && e.code === "cancelled" ? "cancelled" : storeError(e);
  } finally {
    stop();
  }
}

export const cancelHubPull = (modelId: string) => store.hfPullCancel(modelId);

export const hubCache = () => store.hfCacheScan();

export const removeFromHubCache = (repo: string) => store.hfRemove(hubModelId(repo), repo, repo);

export function openHubPage(repo: string): void {
  void store.openModelPage(`https://huggingface.co/${repo.trim()}`).catch((e: unknown) => reportError(t("common.openFailed"), e));
}
