// Every command the page calls, with its argument and answer types, in one
// place. Argument keys are spelled exactly as the core reads them.
import { bridge } from "./core";
import type * as T from "./types";

const call = <R>(cmd: string, args: object = {}) => bridge().invoke<R>(cmd, args);

export const shell = {
  selfHealing: () => call<T.SelfHealingReport>("run_self_healing"),
  vitals: () => call<T.SystemVitals>("get_system_vitals"),
  shutdownSafely: () => call<T.ShutdownOutcome>("app_shutdown_safely"),
  legalAssetUrl: (doc: string) => call<string>("get_legal_asset_url", { doc }),
  revealExport: (path: string) => call<null>("reveal_exported_file", { path }),
};

export const workspace = {
  load: () => call<T.DeepFreezeState>("load_deep_freeze_state"),
  save: (state: T.DeepFreezeState) => call<T.DeepFreezeState>("save_deep_freeze_state", { state }),
  createProfile: (displayName: string, password: string) => call<T.ProfileSealResult>("create_local_profile", { request: { displayName, password } }),
  verifyProfile: (password: string) => call<T.ProfileSealResult>("verify_local_profile", { request: { password } }),
};

// The start-up's first two commands, in the order the core must run them:
// the folders are made again before the state is read.
export interface StartCommands {
  healing: Promise<T.SelfHealingReport>;
  loading: Promise<T.DeepFreezeState>;
}

// Self-healing first, as the core expects: it makes what is missing in the
// data folder before the state is read, and answers the calls behind it as
// soon as its check of the day has its place, not when the check ends.
export const sendStartCommands = (): StartCommands => ({ healing: shell.selfHealing(), loading: workspace.load() });

export const personas = {
  list: () => call<T.PersonaListEntry[]>("personas_list"),
  create: (persona: T.CustomPersona) => call<{ path: string }>("personas_create", { persona }),
  update: (persona: T.CustomPersona) => call<{ path: string }>("personas_update", { persona }),
  remove: (id: string) => call<boolean>("personas_delete", { id }),
  overridesRead: () => call<string>("personas_overrides_read"),
  overridesWrite: (raw: string) => call<null>("personas_overrides_write", { raw }),
  reveal: (path: string) => call<null>("personas_reveal_in_explorer", { path }),
};

export type Scope = "active" | "archive";

export const sessions = {
  initDir: () => call<string>("sessions_init_dir"),
  listActive: () => call<T.ListEntry[]>("sessions_list_active"),
  listArchive: () => call<T.ListEntry[]>("sessions_list_archive"),
  load: (id: string, scope: Scope) => call<string[]>("sessions_load", { id, scope }),
  append: (id: string, line: string) => call<null>("sessions_append", { id, line }),
  createMeta: (id: string, metaRaw: string) => call<null>("sessions_create_meta", { id, metaRaw }),
  updateMeta: (id: string, scope: Scope, metaRaw: string) => call<null>("sessions_update_meta", { id, scope, metaRaw }),
  archive: (id: string) => call<null>("sessions_archive", { id }),
  restore: (id: string) => call<null>("sessions_restore_from_archive", { id }),
  remove: (id: string, scope: Scope) => call<null>("sessions_delete", { id, scope }),
  exportToPath: (id: string, scope: Scope, destPath: string) => call<null>("sessions_export_to_path", { id, scope, destPath }),
  exportTxt: (request: SessionExportRequest) => call<T.SessionExportResult>("sessions_export_txt", { request }),
  exportPdf: (request: SessionExportRequest) => call<T.SessionExportResult>("sessions_export_pdf", { request }),
};

export interface SessionExportRequest {
  id: string;
  scope: Scope;
  format: "txt" | "pdf";
  locale: string;
  exporterName: string;
  sessionTitle: string;
  sessionCreatedMs: number;
  destPath: string;
}

export interface AuditSealRequest {
  eventType: string;
  profileId?: string;
  payloadHash?: string;
  riskTier?: "low" | "medium" | "high";
  approved?: boolean;
  activeModelHash?: string;
  routeModelHash?: string;
}

export const vault = {
  seal: (request: AuditSealRequest) => call<T.SealReceipt>("seal_audit_event", { request }),
  verify: () => call<boolean>("verify_audit_vault"),
  readTail: (limit: number, beforeTimestampMs: number | null) => call<T.AuditLine[]>("audit_vault_read_tail", { limit, beforeTimestampMs }),
  reveal: () => call<null>("reveal_audit_vault_dir"),
  auditDates: () => call<string[]>("vault_list_audit_dates"),
  interactionDates: () => call<string[]>("vault_list_interaction_dates"),
  auditTailForDate: (date: string, limit: number, beforeTimestampMs: number | null) =>
    call<T.AuditLine[]>("vault_read_audit_tail_for_date", { date, limit, beforeTimestampMs }),
  interactionTailForDate: (date: string, limit: number) => call<string[]>("vault_read_interaction_tail_for_date", { date, limit, beforeTimestampMs: null }),
  metaForDate: (date: string) => call<T.AuditMetaEntry[]>("vault_read_meta_for_date", { date }),
  exportTodayPdf: () => call<T.AuditPdfExportResult>("export_audit_vault_pdf"),
  exportMonthPdf: (monthKey: string) => call<T.AuditBatchExportResult>("export_audit_vault_batch_pdf", { monthKey }),
  exportMonthZip: (monthKey: string) => call<T.VaultZipExportResult>("export_vault_zip", { monthKey }),
};

export const interactionLog = {
  append: (jsonLine: string) => call<null>("interaction_log_append", { jsonLine }),
  readSession: (sessionId: string) => call<string[]>("interaction_log_read_session", { sessionId, limit: null }),
  readTail: (limit: number) => call<string[]>("interaction_log_read_tail", { limit, beforeTimestampMs: null }),
  deleteSession: (sessionId: string) => call<number>("interaction_log_delete_session", { sessionId }),
  exportSession: (request: {
    sessionId: string;
    sessionTitle: string;
    sessionCreatedMs: number;
    format: "txt" | "pdf";
    locale: string;
    exporterName: string;
    destPath: string;
  }) => call<{ format: string; bytesWritten: number; rowCount: number }>("interaction_log_export_session", { request }),
};

export interface ScrubRequest {
  text: string;
  sessionId: string;
  turnId: string;
  profileId: string;
  scrubberModel?: string;
  activeLayers?: string[];
  // The request's other texts, scrubbed under the text's map.
  context?: string[];
  // Document passages the texts quote, with the document's text around each
  // (searched with them, never sent).
  passages?: Array<{ text: string; before: string; after: string }>;
  // The turn's model runs on this machine: without a keyring what it found
  // is held for the run instead of stored.
  local?: boolean;
}

export const privacy = {
  scrub: (request: ScrubRequest) => call<T.ScrubResult>("privacy_filter_scrub", { request }),
  reveal: (request: { text: string; sessionId: string; turnId: string; profileId: string }) =>
    call<T.RevealResult>("privacy_filter_reverse_substitute", { request }),
  injectionCheck: (request: { text: string; injectionGuardModel: string; requestId: string }) =>
    call<T.InjectionCheckResult>("privacy_filter_injection_check", { request }),
  warmup: (request: { target: string; requestId: string }) => call<{ target: string; status: string }>("privacy_filter_warmup_injection_guard", { request }),
  cacheStatus: () => call<T.SidecarCacheStatus>("privacy_filter_sidecar_cache_status"),
  deleteCache: (target: string) => call<null>("privacy_filter_delete_sidecar_cache", { target }),
  sealEvent: (request: Record<string, unknown>) => call<T.SealReceipt>("privacy_filter_seal_event", { request }),
};

export const inference = {
  detect: () => call<T.RuntimeDetection>("detect_local_ai_runtime"),
  sync: (model: string, keepAlive?: string) => call<T.LocalSyncResult>("sync_local_ai_model", { request: { model, keep_alive: keepAlive } }),
  verifyLoaded: (intendedModel: string) => call<T.LoadedModelCheck>("verify_local_model_loaded", { intendedModel }),
  start: (request: { model: string; messages: T.InferenceMessage[]; options?: { temperature?: number } }) =>
    call<{ requestId: string }>("start_inference_stream", { request }),
  abort: (requestId: string) => call<null>("abort_inference_stream", { requestId }),
};

export const external = {
  chatStart: (request: {
    turnId: string;
    profileId: string;
    providerId: string;
    model: string;
    messages: Array<{ role: string; content: string }>;
    system?: string;
    maxTokens?: number;
  }) => call<{ turnId: string; accepted: boolean }>("external_chat_start", { request }),
  abortTurn: (turnId: string) => call<null>("abort_external_chat_turn", { turnId }),
  search: (request: { profileId: string; providerId: string; query: string }) => call<T.ExternalSearchResponse>("external_search", { request }),
};

export const keys = {
  list: (profileId: string) => call<T.ProviderKeyListStatus>("provider_key_list_status", { request: { profileId } }),
  // "<providerId>/<keyName>" of each entry whose secret the keyring no longer holds.
  missingSecrets: (profileId: string) => call<string[]>("provider_key_missing_secrets", { request: { profileId } }),
  add: (profileId: string, providerId: string, keyName: string, secret: string) =>
    call<T.KeyManifestEntry>("provider_key_set", { request: { profileId, providerId, keyName, secret } }),
  remove: (profileId: string, providerId: string, keyName: string) => call<null>("provider_key_remove", { request: { profileId, providerId, keyName } }),
  setActive: (profileId: string, providerId: string, keyName: string | null) =>
    call<T.ActiveKeyRef | null>("provider_key_active_set", { request: { profileId, providerId, keyName } }),
  validate: (profileId: string, providerId: string, keyName: string) =>
    call<{ entry: T.KeyManifestEntry; probeStatus?: number | null }>("provider_key_validate", {
      request: { profileId, providerId, keyName },
    }),
  pruneOrphans: (profileId: string) => call<T.PruneReport>("provider_key_prune_orphans", { request: { profileId } }),
  defaults: (profileId: string) => call<T.ProviderDefaultsEntry>("provider_defaults_read", { request: { profileId } }),
  setGlobal: (profileId: string, scope: "chat" | "search", selection: object | null) =>
    call<T.ProviderDefaultsEntry>("provider_defaults_set_global", { request: { profileId, scope, selection } }),
  setPerProvider: (profileId: string, providerId: string, modelId: string | null) =>
    call<T.ProviderDefaultsEntry>("provider_defaults_set_per_provider", {
      request: { profileId, providerId, modelId },
    }),
};

export const rag = {
  initDir: () => call<string>("rag_init_dir"),
  list: () => call<T.ListEntry[]>("rag_list_corpora"),
  create: (id: string, metaRaw: string) => call<null>("rag_create_corpus", { id, metaRaw }),
  updateMeta: (id: string, metaRaw: string) => call<null>("rag_update_meta", { id, metaRaw }),
  remove: (id: string) => call<null>("rag_delete_corpus", { id }),
  reveal: (id: string) => call<null>("rag_reveal_in_explorer", { id }),
  scan: (id: string) => call<T.RagDocRecord[]>("rag_scan_docs", { id }),
  query: (id: string, queryText: string, topK: number) => call<T.RagHit[]>("rag_query", { id, queryText, topK }),
  reindex: (id: string) => call<T.RagReindexStats>("rag_reindex", { id }),
  embeddingDimension: (model: string) => call<number>("rag_embedding_dimension", { model }),
};

export interface CatalogueModel {
  modelId: string;
  registryTag: string;
  displayName: string;
  estimatedSizeBytes: number;
  licenseFamily: string;
}

export const store = {
  pull: (m: CatalogueModel, licenseAccepted: boolean, storagePath: string) =>
    call<null>("ai_runtime_pull_model", { request: { ...m, licenseAccepted, storagePath } }),
  pullCancel: (modelId: string) => call<null>("ai_runtime_pull_cancel", { modelId }),
  remove: (modelId: string, registryTag: string, displayName: string) =>
    call<null>("ai_runtime_delete_model", { request: { modelId, registryTag, displayName } }),
  freeSpace: (path: string) => call<number>("ai_runtime_get_free_space", { path }),
  storagePath: () => call<string>("ai_runtime_get_storage_path"),
  hfPull: (request: {
    modelId: string;
    hfRepoId: string;
    hfToken: string;
    displayName: string;
    estimatedSizeBytes: number;
    licenseAccepted: boolean;
    licenseFamily: string;
  }) => call<null>("ai_runtime_hf_pull_model", { request }),
  hfPullCancel: (modelId: string) => call<null>("ai_runtime_hf_pull_cancel", { modelId }),
  hfCacheScan: () => call<string[]>("ai_runtime_hf_cache_scan"),
  hfRemove: (modelId: string, hfRepoId: string, displayName: string) =>
    call<null>("ai_runtime_hf_delete_model", { request: { modelId, hfRepoId, displayName } }),
  openModelPage: (url: string) => call<null>("ai_runtime_open_external_url", { url }),
  openInBrowser: (url: string) => call<null>("open_url_in_browser", { url }),
};
