// Records the answers the page's unit tests get from their fake bridge, from
// the real core: each call below runs through `ormalux-invoke` (the same
// dispatcher the window uses) in a throwaway home, against the fake runtime,
// in order, so later calls see what earlier ones wrote.
//
//   node web/e2e/recorded-answers.mjs --invoke=build/ormalux-invoke           # writes the recording
//   node web/e2e/recorded-answers.mjs --invoke=build/ormalux-invoke --check   # fails if the core's answers changed shape
//
// The check compares shapes, not values: the same JSON types, the same keys,
// the same list lengths and the same booleans; texts and numbers (times,
// hashes, paths) may differ from run to run. A fake that answers what the
// core no longer answers fails here, not in the product.
import { execFile } from "node:child_process";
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
  id: SESSION, title: "Launch plan", personaId: null, model: "alpha:7b", createdAt: 1765800000000, updatedAt: 1765800001000,
  messageCount: 1, archived: false, archivedAt: null, engineChoice: "local", externalSelection: null, searchSelection: null,
});
const message = JSON.stringify({ id: "m_mj8k2x1a_first0000001", turnId: "t_mj8k2x1a_first0000001", role: "user", content: "Draft a note to the team", createdAt: "2025-12-15T12:00:01.000Z", timestampMs: 1765800001000, modelName: "alpha:7b" });
const interaction = JSON.stringify({ timestampMs: 1765800001000, sessionId: SESSION, turnId: "t_mj8k2x1a_first0000001", role: "user", text: "Draft a note to the team" });

// name (the key tests use), command, arguments, and options: `varies` lists
// the keys whose lists or nulls depend on the machine (readings, warnings);
// `runtime: "closed"` points the call at a port where no runtime listens.
const CALLS = [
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
  ["verify_audit_vault", "verify_audit_vault", {}],
  ["audit_vault_read_tail", "audit_vault_read_tail", { limit: 2, beforeTimestampMs: null }],
  ["vault_list_audit_dates", "vault_list_audit_dates", {}],
  ["detect_local_ai_runtime#running", "detect_local_ai_runtime", {}],
  ["detect_local_ai_runtime#missing", "detect_local_ai_runtime", {}, { runtime: "closed" }],
  ["verify_local_model_loaded", "verify_local_model_loaded", { intendedModel: "alpha:7b" }],
  ["rag_embedding_dimension", "rag_embedding_dimension", { model: "nomic-embed-text" }],
  ["rag_list_corpora#none", "rag_list_corpora", {}],
  ["ai_runtime_get_storage_path", "ai_runtime_get_storage_path", {}],
  ["ai_runtime_hf_cache_scan#none", "ai_runtime_hf_cache_scan", {}],
  ["privacy_filter_sidecar_cache_status#none", "privacy_filter_sidecar_cache_status", {}],
  ["get_system_vitals", "get_system_vitals", {}, { varies: ["warnings", "temperature_c", "unsupported_readings", "supported_readings"] }],
  ["unknown_command", "no_such_command", {}],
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

function invoke(binary, env, dataDir, endpointsFile, cmd, callArgs) {
  return new Promise((resolve) => {
    const argv = ["--data-dir", dataDir, "--timeout", "30", "--endpoints", endpointsFile, cmd, JSON.stringify(callArgs)];
    execFile(binary, argv, { env, maxBuffer: 16 << 20 }, (error, stdout, stderr) => {
      const code = error ? error.code : 0;
      if (code !== 0 && code !== 1) throw new Error(`${cmd}: ormalux-invoke exited ${code}: ${stderr}`);
      resolve({ ok: code === 0, payload: JSON.parse(stdout) });
    });
  });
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
  const dataDir = path.join(home, ".local/share/ormalux");
  const answers = {};
  try {
    for (const [name, cmd, callArgs, { runtime: at = "running" } = {}] of CALLS)
      answers[name] = shownPaths(await invoke(binary, env, dataDir, endpoints[at], cmd, callArgs), home);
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
    console.error(`The core's answers no longer match the page's recording (record them again: node web/e2e/recorded-answers.mjs --invoke=<ormalux-invoke>):\n  ${differences.join("\n  ")}`);
    process.exit(1);
  }
  console.log(`${CALLS.length} recorded answers match the core`);
}
