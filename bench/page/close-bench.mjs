// A close at logout: SIGTERM to the window's exit, on an empty data folder and
// on folders whose today's audit chain holds a long day (3,000,000 lines by
// default), rounds interleaved, each start in a fresh home. The signal comes
// at fixed times after the process's start (`--since-start`, by default 0.2 s,
// 1 s and 3 s: before the window is up, before the page listens, and once it
// does), once the first frame is up, and again `--after` ms later (by default
// while the start-up's check of the day still reads it). Each close must
// have sealed its receipt: the chain's last line is the clean shutdown and
// the receipt names its seal. Once the page runs the close it shows its
// shutdown view for 1.5 s at least, so that is the floor of those figures.
//
//   node bench/page/close-bench.mjs --product=build/ormalux-page-e2e \
//     --writer=build/bench/vault_bench --out=DIR [--rounds=3] [--lines=3000000] [--after=1500] \
//     [--since-start=200,1000,3000]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { Journey, args, percentile } from "../../web/e2e/harness.mjs";
import { loadAverage } from "./load.mjs";

const opts = args();
if (!opts.product || !opts.writer || !opts.out) {
  console.error("usage: close-bench.mjs --product=PATH --writer=PATH --out=DIR [--rounds=N] [--lines=N,N] [--after=MS] [--since-start=MS,MS]");
  process.exit(2);
}
const rounds = Number(opts.rounds ?? 3);
const dayLengths = String(opts.lines ?? "3000000").split(",").map(Number);
const after = Number(opts.after ?? 1500);
const sinceStart = String(opts["since-start"] ?? "200,1000,3000").split(",").map(Number);

const templates = dayLengths.map((lines) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "ormalux-close-day-"));
  execFileSync(opts.writer, ["--write-day", dir, String(lines)], { stdio: "inherit" });
  return { name: `${lines.toLocaleString("en")}-line day`, dir };
});
const folders = [{ name: "empty folder", dir: null }, ...templates];
// Each wait: from the process's start, or from the first frame.
const waits = [...sinceStart.map((ms) => ({ ms, fromStart: true })), { ms: 0, fromStart: false }, { ms: after, fromStart: false }];
const waitName = (w) => `${w.ms} ms after ${w.fromStart ? "the start" : "the first frame"}`;
const figures = new Map(folders.flatMap((f) => waits.map((w) => [`${f.name}, ${waitName(w)}`, []])));

// Starts the program and waits `ms` from its process's start. The page need
// not have loaded: a signal before that ends the start. The start's own
// promise comes back in an object, so that nothing waits for it here.
async function startAndWaitFromStart(j, ms) {
  const starting = j.start().catch(() => {});
  while (!j.child) await j.sleep(1);
  let started = null;
  while ((started = j.processStartMs()) === null) await j.sleep(1);
  await j.sleep(Math.max(0, started + ms - Date.now()));
  return { starting };
}

// The day's last line, read from the end of its file, and the receipt's seal.
function closedCleanly(dataDir) {
  const hot = path.join(dataDir, "vault", "hot");
  if (!fs.existsSync(hot)) return "no vault folder";
  const chain = fs.readdirSync(hot).find((f) => f.startsWith("audit-chain-"));
  const receipt = fs.readdirSync(hot).find((f) => f.startsWith("close_receipt-"));
  if (!chain || !receipt) return "no chain or no receipt";
  const fd = fs.openSync(path.join(hot, chain), "r");
  const size = fs.fstatSync(fd).size;
  const end = Buffer.alloc(Math.min(size, 8192));
  fs.readSync(fd, end, 0, end.length, size - end.length);
  fs.closeSync(fd);
  const last = JSON.parse(end.toString("utf8").trimEnd().split("\n").at(-1));
  const sealed = fs.readFileSync(path.join(hot, receipt), "utf8").slice(0, 64);
  if (last.eventType !== "audit.lifecycle.shutdown_clean") return `the last line is ${last.eventType}`;
  return last.sealHash === sealed ? null : "the receipt does not name the last seal";
}

const faults = [];
const before = loadAverage();
try {
  for (let r = 0; r < rounds; r++) {
    for (const wait of waits) {
      // Alternating which folder goes first, so neither always has the quieter turn.
      const order = r % 2 === 0 ? folders : [...folders].reverse();
      for (const folder of order) {
        const j = new Journey({ binary: opts.product, out: opts.out, name: `close-${r}`, endpoints: {} });
        fs.mkdirSync(j.dataDir, { recursive: true });
        if (folder.dir) fs.cpSync(path.join(folder.dir, "vault"), path.join(j.dataDir, "vault"), { recursive: true });
        // The copy's writing-back is done before the start: a fresh copy of
        // a long day would make the close's first fsync wait for gigabytes.
        execFileSync("sync");
        try {
          let starting = null;
          if (wait.fromStart) {
            ({ starting } = await startAndWaitFromStart(j, wait.ms));
          } else {
            await j.start();
            await j.startupStages();
            if (wait.ms) await j.sleep(wait.ms);
          }
          const signalled = performance.now();
          j.child.kill("SIGTERM");
          const code = await j.exited;
          const ms = performance.now() - signalled;
          await starting;
          const key = `${folder.name}, ${waitName(wait)}`;
          // A close that did not end cleanly is shown and counted, and the
          // run goes on: the other figures still hold.
          const fault = code !== 0 ? `the program ended with ${code ?? j.child.signalCode}, not 0` : closedCleanly(j.dataDir);
          if (fault) {
            faults.push(`round ${r + 1}, ${key}: ${fault}`);
            console.log(`round ${r + 1}, ${key}: FAILED, ${fault} (load ${loadAverage()})`);
            continue;
          }
          figures.get(key).push(ms);
          console.log(`round ${r + 1}, ${key}: ${ms.toFixed(0)} ms (load ${loadAverage()})`);
        } finally {
          await j.stop();
        }
      }
    }
  }
} finally {
  for (const t of templates) fs.rmSync(t.dir, { recursive: true, force: true });
}
console.log(`== SIGTERM → exit, receipt sealed (load ${before} → ${loadAverage()})`);
for (const [name, ms] of figures) {
  const sorted = [...ms].sort((a, b) => a - b);
  if (!sorted.length) continue;
  console.log(`  ${name}: median ${percentile(sorted, 50).toFixed(0)} ms, max ${sorted.at(-1).toFixed(0)} ms of ${ms.map((m) => m.toFixed(0)).join(", ")}`);
}
if (faults.length) {
  console.log(`== ${faults.length} close(s) without a clean exit and its receipt:`);
  for (const f of faults) console.log(`  ${f}`);
  process.exitCode = 1;
}
