// Records the answers the page's unit tests get from their fake bridge, from
// the real core: each call below runs through one `ormalux-invoke --batch`
// (the same dispatcher the window uses) in a throwaway home, against the fake
// runtime, in order, so later calls see what earlier ones wrote.
//
//   node web/e2e/recorded-answers.mjs --invoke=build/ormalux-invoke           # writes the recording
//   node web/e2e/recorded-answers.mjs --invoke=build/ormalux-invoke --check   # fails if the core's answers changed shape
//
// The scrub and the key store keep their secrets in the Secret Service: run
// it on a session bus with a keyring, as scripts/test runs the tests
// (dbus-run-session -- scripts/with-keyring node ...).
//
// The check compares shapes, not values: the same JSON types, the same keys,
// the same list lengths and the same booleans, in the answers and in the
// events each command sent; texts and numbers (times, hashes, paths) may
// differ from run to run. A fake that answers what the core no longer
// answers fails here, not in the product.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import net from "node:net";
import path from "node:path";
import { FakeRuntime } from "./fake-runtime.mjs";
import { args } from "./harness.mjs";

const RECORDING = new URL("../src/bridge/recorded-answers.json", import.meta.url);
// Paths in answers are recorded as if the user's home were this one.
const SHOWN_HOME = "/home/ada";

// A session as the page writes it (its meta and one message line).
const SESSION = "s_mj8k2x1a_launchplan0001";
const meta = JSON.stringify({
  id: SESSION,
  title: "Launch plan",
  personaId: null,
  model: "alpha:7b",
  createdAt: 1765800000000,
  updatedAt: 1765800001000,
  messageCount: 1,
  archived: false,
  archivedAt: null,
  engineChoice: "local",
  externalSelection: null,
  searchSelection: null,
});
const message = JSON.stringify({
  id: "m_mj8k2x1a_first0000001",
  turnId: "t_mj8k2x1a_first0000001",
  role: "user",
  content: "Draft a note to the team",
  createdAt: "2025-12-15T12:00:01.000Z",
  timestampMs: 1765800001000,
  modelName: "alpha:7b",
});
const interaction = JSON.stringify({
  timestampMs: 1765800001000,
  sessionId: SESSION,
  turnId: "t_mj8k2x1a_first0000001",
  role: "user",
  text: "Draft a note to the team",
});

// A local turn's texts: the question with an address in it, and the answer
// the runtime streams back with the placeholder the scrub put there, cut into
// seven tokens as a runtime cuts such words.
const TURN = "t_mj8k2x1a_second000001";
const QUESTION = "Mail ada@example.com please";
const ANSWER_TOKENS = ["Write", " to", " [", "EMAIL_01", "]", " today", "."];
const CLEAN_QUESTION = "Mail [EMAIL_01] please";
const QWEN = { modelId: "qwen2_5_7b", registryTag: "qwen2.5:7b", displayName: "Qwen 2.5 7B", estimatedSizeBytes: 4683087332, licenseFamily: "apache" };
const LLAMA = { modelId: "llama3_2_3b", registryTag: "llama3.2:3b", displayName: "Llama 3.2 3B", estimatedSizeBytes: 2019393189, licenseFamily: "llama" };

// Edits a sealed record after its seal, as a hand changing the vault would.
function editSealedRecord(dataDir) {
  const hot = path.join(dataDir, "vault", "hot");
  const file = path.join(
    hot,
    fs.readdirSync(hot).find((f) => f.startsWith("audit-chain-")),
  );
  fs.writeFileSync(file, fs.readFileSync(file, "utf8").replace('"eventType":"audit.session.created"', '"eventType":"audit.session.deleted"'));
}

// Cuts the state document short, so that it no longer parses.
function cutStateDocument(dataDir) {
  const file = path.join(dataDir, "deep-freeze-state.json");
  fs.writeFileSync(file, fs.readFileSync(file, "utf8").slice(0, 40));
}

// A collection of contracts as the page creates it, and the documents the
// user puts into its folder.
const CORPUS = "c_contracts_000001";
const corpusMeta = JSON.stringify({
  name: "Contracts",
  embedModel: "nomic-embed-text",
  embedDim: 768,
  createdAt: 1765800000000,
  lastIndexedAt: null,
  docCount: 0,
});
function putContracts(dataDir) {
  const docs = path.join(dataDir, "corpora", CORPUS, "docs");
  fs.writeFileSync(path.join(docs, "lease.txt"), "The lease ends in March. The rent is paid monthly.\n");
  fs.writeFileSync(path.join(docs, "insurance.txt"), "The home insurance renews in October.\n");
}

// What earlier answers said, as the page reads them before its next call.
const profileId = (raw) => raw.create_local_profile.payload.state.profile.profileId;
const auditDay = (raw) => raw.vault_list_audit_dates.payload[0];
const forProfile = (request) => (raw) => ({ request: { profileId: profileId(raw), ...request } });

// name (the key tests use), command, arguments (or a function of the answers
// so far), and options: `varies` lists the keys whose lists or nulls depend
// on the machine (readings, warnings); `runtime: "closed"` points the call at
// a port where no runtime listens; `reply` is the runtime's next chat reply;
// `saveAs` is the file a save dialog answers (none: the user cancels it);
// `before` changes the data folder first.
const CALLS = [
  ["run_self_healing#first", "run_self_healing", {}],
  ["run_self_healing#again", "run_self_healing", {}],
  ["load_deep_freeze_state#fresh", "load_deep_freeze_state", {}],
  ["create_local_profile", "create_local_profile", { request: { displayName: "Ada", password: "correct horse battery" } }],
  ["verify_local_profile", "verify_local_profile", { request: { password: "correct horse battery" } }],
  ["verify_local_profile#wrong_password", "verify_local_profile", { request: { password: "wrong" } }],
  ["load_deep_freeze_state#signed_in", "load_deep_freeze_state", {}],
  ["sessions_init_dir", "sessions_init_dir", {}],
  ["sessions_list_active#empty", "sessions_list_active", {}],
  ["sessions_create_meta", "sessions_create_meta", { id: SESSION, metaRaw: meta }],
  ["sessions_append", "sessions_append", { id: SESSION, line: message }],
  ["sessions_list_active#one", "sessions_list_active", {}],
  ["sessions_load", "sessions_load", { id: SESSION, scope: "active" }],
  ["sessions_update_meta", "sessions_update_meta", { id: SESSION, scope: "active", metaRaw: meta }],
  ["sessions_list_archive#empty", "sessions_list_archive", {}],
  ["sessions_load#missing", "sessions_load", { id: "s_mj8k2x1a_nosuchsession", scope: "active" }],
  ["personas_list#none", "personas_list", {}],
  ["personas_overrides_read#none", "personas_overrides_read", {}],
  ["seal_audit_event", "seal_audit_event", { request: { eventType: "audit.session.created", riskTier: "low", approved: true } }],
  ["interaction_log_append", "interaction_log_append", { jsonLine: interaction }],
  [
    "privacy_filter_scrub",
    "privacy_filter_scrub",
    (raw) => ({
      request: { text: QUESTION, sessionId: SESSION, turnId: TURN, profileId: profileId(raw), scrubberModel: "ORMA_PII_BUILTIN_v1", activeLayers: ["global"] },
    }),
  ],
  [
    "start_inference_stream",
    "start_inference_stream",
    {
      request: {
        model: "alpha:7b",
        messages: [
          { role: "system", content: "You are a careful counsel." },
          { role: "user", content: CLEAN_QUESTION },
        ],
      },
    },
    { reply: { tokens: ANSWER_TOKENS, pauseMs: 5 } },
  ],
  [
    "start_inference_stream#unreachable",
    "start_inference_stream",
    { request: { model: "alpha:7b", messages: [{ role: "user", content: CLEAN_QUESTION }] } },
    { runtime: "closed" },
  ],
  [
    "privacy_filter_reverse_substitute",
    "privacy_filter_reverse_substitute",
    (raw) => ({
      request: { text: ANSWER_TOKENS.join(""), sessionId: SESSION, turnId: TURN, profileId: profileId(raw) },
    }),
  ],
  [
    "privacy_filter_seal_event",
    "privacy_filter_seal_event",
    (raw) => ({
      request: {
        eventType: "audit.privacy_filter.turn",
        profileId: profileId(raw),
        inferenceModel: "alpha:7b",
        scrubberModel: "ORMA_PII_BUILTIN_v1",
        routeDestination: "local",
        userPiiBypass: false,
        injectionGuardModel: "INJECTION_GUARD_OFF",
        interactionId: "01KCJ4Y3B8Q6ZK2V7M5N0W1XRT",
        sessionId: SESSION,
        cleanQueryHash: raw.privacy_filter_scrub.payload.cleanQueryHash,
        queryHash: raw.privacy_filter_scrub.payload.queryHash,
        roundtripMapHash: raw.privacy_filter_scrub.payload.roundtripMapHash,
        piiCount: 1,
        categoryCounts: { EMAIL: 1 },
        activeLayerManifest: raw.privacy_filter_scrub.payload.activeLayerManifest,
        stagesExecuted: ["scrub", "local_inference", "reveal"],
        piiCountInbound: 1,
        personaId: "builtin_counsel",
        riskTier: "low",
        approved: true,
      },
    }),
  ],
  ["verify_audit_vault", "verify_audit_vault", {}],
  ["audit_vault_read_tail", "audit_vault_read_tail", { limit: 2, beforeTimestampMs: null }],
  ["vault_list_audit_dates", "vault_list_audit_dates", {}],
  ["vault_read_meta_for_date", "vault_read_meta_for_date", (raw) => ({ date: auditDay(raw) })],
  ["vault_read_interaction_tail_for_date", "vault_read_interaction_tail_for_date", (raw) => ({ date: auditDay(raw), limit: 50, beforeTimestampMs: null })],
  ["export_audit_vault_pdf", "export_audit_vault_pdf", {}, { saveAs: "ormalux-audit-today.pdf" }],
  ["export_audit_vault_batch_pdf", "export_audit_vault_batch_pdf", (raw) => ({ monthKey: auditDay(raw).slice(0, 7) }), { saveAs: "ormalux-audit-month.pdf" }],
  ["export_audit_vault_batch_pdf#empty_month", "export_audit_vault_batch_pdf", { monthKey: "2025-02" }, { saveAs: "ormalux-audit-2025-02.pdf" }],
  ["export_vault_zip", "export_vault_zip", (raw) => ({ monthKey: auditDay(raw).slice(0, 7) }), { saveAs: "ormalux-vault-month.zip" }],
  ["export_vault_zip#cancelled", "export_vault_zip", (raw) => ({ monthKey: auditDay(raw).slice(0, 7) })],
  ["detect_local_ai_runtime#running", "detect_local_ai_runtime", {}],
  ["detect_local_ai_runtime#missing", "detect_local_ai_runtime", {}, { runtime: "closed" }],
  ["verify_local_model_loaded", "verify_local_model_loaded", { intendedModel: "alpha:7b" }],
  ["rag_embedding_dimension", "rag_embedding_dimension", { model: "nomic-embed-text" }],
  ["rag_embedding_dimension#not_pulled", "rag_embedding_dimension", { model: "bge-m3:567m" }],
  ["rag_list_corpora#none", "rag_list_corpora", {}],
  ["rag_create_corpus", "rag_create_corpus", { id: CORPUS, metaRaw: corpusMeta }],
  ["rag_reindex", "rag_reindex", { id: CORPUS }, { before: putContracts }],
  ["rag_query", "rag_query", { id: CORPUS, queryText: "When does the lease end?", topK: 4 }],
  ["ai_runtime_get_storage_path", "ai_runtime_get_storage_path", {}],
  ["ai_runtime_get_free_space", "ai_runtime_get_free_space", (raw) => ({ path: raw.ai_runtime_get_storage_path.payload })],
  [
    "ai_runtime_pull_model",
    "ai_runtime_pull_model",
    (raw) => ({ request: { ...QWEN, licenseAccepted: true, storagePath: raw.ai_runtime_get_storage_path.payload } }),
  ],
  ["detect_local_ai_runtime#pulled", "detect_local_ai_runtime", {}],
  ["ai_runtime_pull_cancel", "ai_runtime_pull_cancel", { modelId: QWEN.modelId }],
  [
    "ai_runtime_pull_model#unreachable",
    "ai_runtime_pull_model",
    (raw) => ({ request: { ...LLAMA, licenseAccepted: true, storagePath: raw.ai_runtime_get_storage_path.payload } }),
    { runtime: "closed" },
  ],
  ["ai_runtime_delete_model", "ai_runtime_delete_model", { request: { modelId: QWEN.modelId, registryTag: QWEN.registryTag, displayName: QWEN.registryTag } }],
  ["ai_runtime_hf_cache_scan#none", "ai_runtime_hf_cache_scan", {}],
  ["privacy_filter_sidecar_cache_status#none", "privacy_filter_sidecar_cache_status", {}],
  ["provider_key_list_status#none", "provider_key_list_status", forProfile({})],
  ["provider_defaults_read#none", "provider_defaults_read", forProfile({})],
  ["provider_key_set", "provider_key_set", forProfile({ providerId: "claude", keyName: "work", secret: "sk-ant-api03-recorded" })],
  ["provider_key_missing_secrets#none", "provider_key_missing_secrets", forProfile({})],
  ["provider_key_active_set", "provider_key_active_set", forProfile({ providerId: "claude", keyName: "work" })],
  ["provider_defaults_set_per_provider", "provider_defaults_set_per_provider", forProfile({ providerId: "openai", modelId: "gpt-4o" })],
  ["get_system_vitals", "get_system_vitals", {}, { varies: ["warnings", "temperature_c", "unsupported_readings", "supported_readings"] }],
  ["sessions_delete", "sessions_delete", { id: SESSION, scope: "active" }],
  ["unknown_command", "no_such_command", {}],
  ["verify_audit_vault#tampered", "verify_audit_vault", {}, { before: editSealedRecord }],
  ["run_self_healing#tampered", "run_self_healing", {}],
  ["load_deep_freeze_state#cut", "load_deep_freeze_state", {}, { before: cutStateDocument }],
  ["app_shutdown_safely", "app_shutdown_safely", {}],
];

// A loopback port that was free a moment ago, so nothing answers there.
function closedPort() {
  return new Promise((resolve) => {
    const probe = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// One `ormalux-invoke --batch` for the whole recording: `call` sends one
// command and gives its answer, and the events it sent on the way when there
// were any.
function batchInvoker(binary, env, dataDir) {
  const child = spawn(binary, ["--data-dir", dataDir, "--timeout", "30", "--batch"], { env, stdio: ["pipe", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  let buffered = "";
  let events = [];
  const waiting = [];
  const ended = new Promise((resolve) => child.on("close", (code) => resolve(code)));
  child.stdout.on("data", (d) => {
    buffered += d;
    let lf;
    while ((lf = buffered.indexOf("\n")) >= 0) {
      const line = buffered.slice(0, lf);
      buffered = buffered.slice(lf + 1);
      const value = JSON.parse(line);
      if ("event" in value) {
        events.push(value);
        continue;
      }
      const answer = { ok: value.ok, payload: value.answer, ...(events.length ? { events } : {}) };
      events = [];
      waiting.shift().resolve(answer);
    }
  });
  ended.then((code) => {
    for (const w of waiting.splice(0)) w.reject(new Error(`ormalux-invoke --batch exited ${code}: ${stderr}`));
  });
  return {
    call(cmd, callArgs, endpointsFile, savePath) {
      return new Promise((resolve, reject) => {
        waiting.push({ resolve, reject });
        child.stdin.write(`${JSON.stringify({ command: cmd, args: callArgs, endpoints: endpointsFile, ...(savePath ? { savePath } : {}) })}\n`);
      });
    },
    async close() {
      child.stdin.end();
      const code = await ended;
      if (code !== 0) throw new Error(`ormalux-invoke --batch exited ${code}: ${stderr}`);
    },
  };
}

// Every string that names the throwaway home names the shown one instead.
function shownPaths(value, home) {
  return JSON.parse(JSON.stringify(value).split(home).join(SHOWN_HOME));
}

async function record(binary) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "ormalux-record-"));
  const runtime = new FakeRuntime();
  const endpoints = { running: path.join(home, "endpoints.json"), closed: path.join(home, "closed-endpoints.json") };
  fs.writeFileSync(endpoints.running, JSON.stringify({ runtime: await runtime.listen() }));
  fs.writeFileSync(endpoints.closed, JSON.stringify({ runtime: `http://127.0.0.1:${await closedPort()}` }));
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, ".local/share"), XDG_CONFIG_HOME: path.join(home, ".config") };
  delete env.ORMALUX_INVOKE_SAVE_PATH;
  const dataDir = path.join(home, ".local/share/ormalux");
  // The answers as the core gave them, for the arguments of later calls, and as recorded.
  const raw = {};
  const answers = {};
  const core = batchInvoker(binary, env, dataDir);
  try {
    for (const [name, cmd, callArgs, { runtime: at = "running", reply, saveAs, before } = {}] of CALLS) {
      if (reply) runtime.script(reply);
      before?.(dataDir);
      const args = typeof callArgs === "function" ? callArgs(raw) : callArgs;
      raw[name] = await core.call(cmd, args, endpoints[at], saveAs && path.join(home, saveAs));
      answers[name] = shownPaths(raw[name], home);
    }
    await core.close();
  } finally {
    await runtime.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
  return answers;
}

function kind(v) {
  return v === null ? "null" : Array.isArray(v) ? "list" : typeof v;
}

// The places where `fresh` has another shape than `kept`.
function shapeDifferences(kept, fresh, at, varies, out) {
  const key = at.split(".").pop();
  if (varies.includes(key)) return out;
  if (kind(kept) !== kind(fresh)) out.push(`${at}: ${kind(kept)} became ${kind(fresh)}`);
  else if (typeof kept === "boolean" && kept !== fresh) out.push(`${at}: ${kept} became ${fresh}`);
  else if (Array.isArray(kept)) {
    if (kept.length !== fresh.length) out.push(`${at}: ${kept.length} items became ${fresh.length}`);
    else kept.forEach((k, i) => shapeDifferences(k, fresh[i], `${at}[${i}]`, varies, out));
  } else if (kind(kept) === "object") {
    const keys = new Set([...Object.keys(kept), ...Object.keys(fresh)]);
    for (const k of keys) {
      if (!(k in fresh)) out.push(`${at}.${k}: no longer answered`);
      else if (!(k in kept)) out.push(`${at}.${k}: newly answered`);
      else shapeDifferences(kept[k], fresh[k], `${at}.${k}`, varies, out);
    }
  }
  return out;
}

const opts = args();
const check = process.argv.includes("--check");
if (!opts.invoke) {
  console.error("usage: node recorded-answers.mjs --invoke=<ormalux-invoke> [--check]");
  process.exit(2);
}
const fresh = await record(opts.invoke);
if (!check) {
  fs.writeFileSync(RECORDING, `${JSON.stringify(fresh, null, 2)}\n`);
  console.log(`recorded ${Object.keys(fresh).length} answers into ${RECORDING.pathname}`);
} else {
  const kept = JSON.parse(fs.readFileSync(RECORDING, "utf8"));
  const differences = [];
  for (const [name, , , { varies = [] } = {}] of CALLS) {
    if (!(name in kept)) differences.push(`${name}: not recorded`);
    else shapeDifferences(kept[name], fresh[name], name, varies, differences);
  }
  for (const name of Object.keys(kept)) if (!CALLS.some(([n]) => n === name)) differences.push(`${name}: recorded but no longer called`);
  if (differences.length) {
    console.error(
      `The core's answers no longer match the page's recording (record them again: node web/e2e/recorded-answers.mjs --invoke=<ormalux-invoke>):\n  ${differences.join("\n  ")}`,
    );
    process.exit(1);
  }
  console.log(`${CALLS.length} recorded answers match the core`);
}
