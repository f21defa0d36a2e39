// The records the commands take and answer, as the core writes them.

export type AuthStatus = "signed_out" | "signed_in_placeholder" | "offline" | "session_expired" | "consent_required";

export interface PrivacyFilterPreferences {
  scrubberModel: string;
  customPatternCount: number;
  piiBypassEnabled: boolean;
  piiBypassExpiresAt: number | null;
  piiBypassDurationDays: number | null;
  confirmBypassEnabled: boolean;
  confirmBypassExpiresAt: number | null;
  confirmBypassDurationDays: number | null;
  injectionGuardModel: string;
}

export interface ShellPreferences {
  locale: string;
  themeMode: string;
  accent: string;
  fontFamily: string;
  fontSize: string;
  textScale: number;
  dyslexiaAssist: boolean;
  reducedMotion: boolean;
  lockoutTimeout: number;
  idleLockScreen: boolean;
  lastActiveModule: string;
  focusDeckVisible: boolean;
  chatMode: string;
  selectedLocalModel: string | null;
  privacyFilterModel: string | null;
  localModelSyncKeepAlive: string | null;
  localModelSyncOnBoot: boolean;
  activePersonaId: string | null;
  customPersonaPaths: string[];
  activeSessionId: string | null;
  activeCorpusId: string | null;
  ragEnabledForActiveSession: boolean;
  privacyFilter: PrivacyFilterPreferences;
  defaultRouteDestination: string;
  defaultInferenceMode: string;
  updateCheckEnabled: boolean;
  pendingUpdateVersion: string | null;
  inspectorOpen: boolean;
  sidebarOpen: boolean;
  windowWidth: number | null;
  windowHeight: number | null;
  windowX: number | null;
  windowY: number | null;
  firstRunLanguageChosen: boolean;
  telemetryHudEnabled: boolean;
}

export interface ConsentCheckboxes {
  aiDisclosure: boolean;
  localProcessing: boolean;
  externalApiRedaction: boolean;
  executionRisks: boolean;
  rightsAcknowledged: boolean;
}

export interface ConsentRecord {
  version: string;
  userId: string;
  acceptedAt: string;
  locale: string;
  appVersion: string;
  checkboxes: ConsentCheckboxes;
}

export interface LocalProfileState {
  profileId: string;
  displayName: string;
  authStatus: AuthStatus;
  hasLocalCredential: boolean;
  linkedAccount: unknown | null;
}

export interface DeepFreezeState {
  schemaVersion: number;
  aiConsentVersion: string;
  preferences: ShellPreferences;
  consent: ConsentRecord | null;
  profile: LocalProfileState;
}

export interface SealReceipt {
  eventType: string;
  timestampMs: number;
  sealHash: string;
  chainPosition: number;
  [key: string]: unknown;
}

export interface ProfileSealResult {
  state: DeepFreezeState;
  seal: SealReceipt;
}

export interface SelfHealingReport {
  repaired: boolean;
  auditVaultClean: boolean;
  warnings: string[];
  created: string[];
}

export interface SystemVitals {
  source: string;
  provider_key: string;
  provider_status: string;
  cpu_percent: number | null;
  memory_used_mb: number | null;
  memory_total_mb: number | null;
  memory_percent: number | null;
  disk_free_gb: number | null;
  disk_total_gb: number | null;
  disk_percent: number | null;
  temperature_c: number | null;
  supported_readings: string[];
  unsupported_readings: string[];
  install_hint?: string | null;
  warnings: string[];
  [key: string]: unknown;
}

export interface ListEntry {
  id: string;
  metaRaw: string;
}

export interface PersonaListEntry {
  path: string;
  raw: string;
}

export interface PersonaPrompts {
  answerer: string;
  planner: string;
  revoicer: string;
}

export interface CustomPersona {
  id: string;
  displayName: string;
  icon: string;
  colorAccent: string;
  // Optional fields go as empty text: the core reads every field as text.
  description: string;
  shortDescriptor: string;
  prompts: PersonaPrompts;
}

export interface ActiveLayerManifest {
  activeLayers: string[];
  disabledCategories: string[];
  enabledParserOverlays: string[];
  layerHash: string;
}

export interface ScrubResult {
  cleanText: string;
  piiCount: number;
  categoryCounts: Record<string, number>;
  roundtripMapHash: string;
  cleanQueryHash: string;
  queryHash: string;
  activeLayerManifest: ActiveLayerManifest;
  // The clean texts of the request's context, in its order.
  cleanContext?: string[];
  // Values a detector found in the text itself, not only because another
  // text or an earlier turn of the chat held them.
  detectedInText: number;
  // What the turn found is held only until Ormalux closes: the keyring that
  // keeps a chat's placeholders could not be reached.
  heldForRun: boolean;
}

export interface RevealResult {
  revealedText: string;
  unmappedPlaceholderCount: number;
  paraphrasedAwayCount: number;
  mapExisted: boolean;
}

export interface InjectionCheckResult {
  verdict: string;
  confidence: number;
}

export interface SidecarCacheStatus {
  gliner: boolean;
  presidio: boolean;
  deberta: boolean;
}

// The runtime's model lists as the core writes them: every key there, null
// where the runtime left it out.
export interface OllamaModelDetails {
  format: string | null;
  family: string | null;
  parameter_size: string | null;
  quantization_level: string | null;
}

export interface OllamaModel {
  name: string;
  model: string | null;
  modified_at: string | null;
  size: number | null;
  digest: string | null;
  details: OllamaModelDetails | null;
}

export interface OllamaLoadedModel {
  name: string;
  model: string | null;
  size: number | null;
  digest: string | null;
  details: OllamaModelDetails | null;
  expires_at: string | null;
  size_vram: number | null;
}

export type RuntimeStatus = "missing" | "detected" | "no_models" | "unreachable" | "invalid_response";

export interface RuntimeDetection {
  provider: string;
  base_url: string;
  status: RuntimeStatus;
  models: OllamaModel[];
  loaded_models: OllamaLoadedModel[];
  message: string;
}

export interface LocalSyncResult {
  provider: string;
  model: string;
  synced: boolean;
  message: string;
}

export type LoadedModelCheck =
  | { kind: "match"; loaded: string }
  | { kind: "mismatch"; loaded: string; intended: string }
  | { kind: "not_loaded"; intended: string }
  | { kind: "probe_failed"; intended: string; reason: string };

export interface InferenceMessage {
  role: "system" | "user" | "assistant";
  content: string;
}

export type InferenceEvent =
  | { type: "token"; requestId: string; text: string }
  | { type: "done"; requestId: string; totalTokens: number }
  | { type: "aborted"; requestId: string; reason: string }
  | { type: "error"; requestId: string; code: string; message: string };

export type AdapterError =
  | { kind: "key_invalid"; provider_id: string }
  | { kind: "query_invalid"; provider_id: string; detail: string }
  | { kind: "rate_limited"; provider_id: string; retry_after_ms?: number | null }
  | { kind: "quota_exhausted"; provider_id: string }
  | { kind: "transient"; provider_id: string; http_status: number }
  | { kind: "network"; provider_id: string; detail: string }
  | { kind: "wire_format"; provider_id: string; detail: string }
  | { kind: "not_configured"; provider_id: string; detail: string };

export interface TokenUsage {
  inputTokens?: number | null;
  outputTokens?: number | null;
  cacheReadTokens?: number | null;
  cacheCreationTokens?: number | null;
}

export type ChatStreamEvent =
  | { kind: "stream_start"; turn_id: string; provider_id: string; model: string }
  | { kind: "text_chunk"; turn_id: string; text: string }
  | { kind: "thinking_chunk"; turn_id: string; text: string }
  | { kind: "tool_call_start"; turn_id: string; tool_id: string; name: string }
  | { kind: "tool_call_args_chunk"; turn_id: string; tool_id: string; args_chunk: string }
  | { kind: "tool_call_end"; turn_id: string; tool_id: string }
  | { kind: "citation"; turn_id: string; url: string; title?: string | null; start_index: number; end_index: number }
  | { kind: "ping"; turn_id: string }
  | { kind: "stream_end"; turn_id: string; stop_reason: { kind: string; reason?: string }; usage?: TokenUsage | null }
  | { kind: "stream_error"; turn_id: string; error: AdapterError };

export interface ExternalSearchResponse {
  shape: string;
  providerId: string;
  query: string;
  results: Array<{ title?: string; url?: string; snippet?: string; content?: string }>;
  chunks: Array<{ text?: string; url?: string; title?: string }>;
  tokenBudgetUsed: number;
  latencyMs: number;
  usage: unknown;
}

export type KeyValidationStatus = "unknown" | "reachable" | "auth_failed" | "unreachable";

export interface KeyManifestEntry {
  profileId: string;
  providerId: string;
  keyName: string;
  createdAtMs: number;
  lastValidatedAtMs: number | null;
  lastValidationStatus: KeyValidationStatus;
}

export interface ActiveKeyRef {
  profileId: string;
  providerId: string;
  keyName: string;
}

export interface ProviderKeyListStatus {
  entries: KeyManifestEntry[];
  activeKeys: ActiveKeyRef[];
}

export interface PruneReport {
  checked: number;
  pruned: string[];
  kept: number;
}

export interface ProviderModelSelection {
  providerId: string;
  modelId: string;
}

export interface ProviderDefaultsEntry {
  profileId: string;
  globalDefault: { chat?: ProviderModelSelection; search?: { providerId: string } };
  perProvider: ProviderModelSelection[];
}

export interface RagDocRecord {
  docId: string;
  relPath: string;
  bytes: number;
  contentHash: string;
  indexed: boolean;
}

export interface RagHit {
  chunkId: string;
  docId: string;
  docPath: string;
  text: string;
  distance: number;
  charStart: number;
  charEnd: number;
  // The document's text around the chunk, for the privacy filter only.
  before?: string;
  after?: string;
}

export interface RagReindexStats {
  docsScanned: number;
  docsChanged: number;
  docsRemoved: number;
  chunksAdded: number;
  chunksRemoved: number;
  embedFailures: number;
  durationMs: number;
  fileErrors: Array<{ relPath: string; reason: string }>;
}

export interface RagEmbedProgress {
  docIndex: number;
  docCount: number;
  chunksEmbedded: number;
}

// The runtime's figures are null until it has sent them.
export interface PullProgress {
  modelId: string;
  status: string;
  percent: number | null;
  bytesCompleted: number | null;
  bytesTotal: number | null;
  rawStatus: string;
}

export interface HfPullProgress {
  modelId: string;
  fileIndex: number;
  fileCount: number;
  fileName: string;
  percent: number | null;
  bytesDone: number;
  bytesTotal: number;
}

export interface AuditLine {
  schemaVersion: number;
  eventType: string;
  timestampMs: number;
  deviceHash: string;
  authenticatorHash: string;
  activeModelHash: string;
  routeModelHash: string;
  timestampHash: string;
  payloadHash: string;
  previousHash: string;
  riskTier: string;
  approved: boolean;
  sealHash: string;
}

export interface AuditMetaEntry {
  sealHash: string;
  payload: Record<string, unknown>;
}

export interface AuditPdfExportResult {
  bytes_written: number;
  entry_count: number;
  chain_ok: boolean;
  dest_path: string;
}

export interface AuditBatchExportResult {
  bytes_written: number;
  entry_count: number;
  day_count: number;
  chain_ok: boolean;
  dest_path: string;
}

export interface VaultZipExportResult {
  bytes_written: number;
  vault_a_entries: number;
  vault_b_entries: number;
  day_count: number;
  dest_path: string;
  manifest_sha256: string;
}

export interface SessionExportResult {
  format: string;
  bytesWritten: number;
  messageCount: number;
}

export type ShutdownOutcome = "clean" | "forced" | "leaked" | "cascade_error";

export interface UpdateInfo {
  version: string;
  currentVersion?: string;
  notes?: string | null;
  date?: string | null;
}
