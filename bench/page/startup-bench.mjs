// The window's start to its first contentful paint, on an empty data folder
// beside one whose today's audit chain holds a long day (3,000,000 lines by
// default) and beside the floor program (a plain WebKitGTK window with a page
// of one line), rounds interleaved, each start in a fresh home. Prints every
// stage of each start (the harness's startupStages), and, per start of the
// long day, the bytes the process had read by its first frame (a count that
// does not depend on the load); then, per kind of start, the first
// contentful paint's times and their median, and the product's time until
// its first screen takes keys, with the load before and after.
//
//   node bench/page/startup-bench.mjs --product=build/ormalux-page-e2e \
//     --floor=build/bench/ormalux-page-floor --writer=build/bench/vault_bench --out=DIR \
//     [--rounds=6] [--lines=3000000]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { execFileSync, spawnSync } from "node:child_process";
import { Journey, args, percentile } from "../../web/e2e/harness.mjs";
import { floorStart } from "./floor-start.mjs";
import { loadAverage as load } from "./load.mjs";

// A desktop session has a session bus. Without one, GLib starts a bus over X11
// for the window's one-window check, a tenth of a second that the floor
// program, which asks the bus nothing, never pays: the bench runs in a bus of
// its own, as every start in a desktop does.
if (!process.env.DBUS_SESSION_BUS_ADDRESS) {
  const inBus = spawnSync("dbus-run-session", ["--", process.execPath, ...process.argv.slice(1)], { stdio: "inherit" });
  process.exit(inBus.status ?? 1);
}

const opts = args();
if (!opts.product || !opts.floor || !opts.writer || !opts.out) {
  console.error("usage: startup-bench.mjs --product=PATH --floor=PATH --writer=PATH --out=DIR [--rounds=N] [--lines=N]");
  process.exit(2);
}
const rounds = Number(opts.rounds ?? 6);
const lines = Number(opts.lines ?? 3000000);

// The long day, written once and copied into each start's data folder (a
// start may seal, so no two starts share it).
const template = fs.mkdtempSync(path.join(os.tmpdir(), "ormalux-startup-day-"));
execFileSync(opts.writer, ["--write-day", template, String(lines)], {
  stdio: "inherit",
});

// The bytes the program's own process has read so far (its /proc io), not
// those of WebKit's processes.
const bytesRead = (pid) => Number(/rchar: (\d+)/.exec(fs.readFileSync(`/proc/${pid}/io`, "utf8"))[1]);

async function productStart(name, fill) {
  const j = new Journey({
    binary: opts.product,
    out: opts.out,
    name,
    endpoints: {},
  });
  fs.mkdirSync(j.dataDir, { recursive: true });
  fill(j.dataDir);
  // The copy's writing-back is done before the start, so that the start's
  // first fsync does not wait for it.
  execFileSync("sync");
  try {
    await j.start();
    const stages = await j.startupStages();
    const at = (name) => stages.find(([stage]) => stage === name)[1];
    return { ms: at("process start → first contentful paint"), keys: at("process start → first frame, taking keys"), stages, read: bytesRead(j.child.pid) };
  } finally {
    await j.stop();
  }
}

const kinds = [
  {
    name: "empty folder",
    start: () => productStart("startup-empty", () => {}),
  },
  {
    name: `${lines.toLocaleString("en")}-line day`,
    start: () =>
      productStart("startup-day", (dataDir) =>
        fs.cpSync(path.join(template, "vault"), path.join(dataDir, "vault"), {
          recursive: true,
        }),
      ),
  },
  { name: "floor program", start: () => floorStart(opts.floor) },
];
const frames = new Map(kinds.map((k) => [k.name, []]));
const keys = new Map();
const before = load();
try {
  for (let r = 0; r < rounds; r++) {
    // Each kind goes first in turn, so none always has the quieter turn.
    const order = kinds.map((_, i) => kinds[(i + r) % kinds.length]);
    for (const kind of order) {
      const got = await kind.start();
      console.log(`== round ${r + 1}, ${kind.name} (load ${load()})`);
      for (const [stage, ms] of got.stages) console.log(`  ${stage}: ${ms.toFixed(0)} ms`);
      if (got.read !== undefined) console.log(`  bytes the program had read when its first frame was seen: ${(got.read / 1e6).toFixed(1)} MB`);
      frames.get(kind.name).push(got.ms);
      if (got.keys !== undefined) keys.set(kind.name, [...(keys.get(kind.name) ?? []), got.keys]);
    }
  }
} finally {
  fs.rmSync(template, { recursive: true, force: true });
}
console.log(`== process start → first contentful paint (load ${before} → ${load()})`);
const median = (ms) =>
  percentile(
    [...ms].sort((a, b) => a - b),
    50,
  );
for (const [name, ms] of frames) console.log(`  ${name}: median ${median(ms).toFixed(0)} ms of ${ms.map((m) => m.toFixed(0)).join(", ")}`);
const [empty, day, floor] = [...frames.values()].map(median);
console.log(`  long day − empty folder: ${(day - empty).toFixed(0)} ms; empty folder − floor: ${(empty - floor).toFixed(0)} ms`);
console.log("== process start → the first screen takes keys");
for (const [name, ms] of keys) console.log(`  ${name}: median ${median(ms).toFixed(0)} ms of ${ms.map((m) => m.toFixed(0)).join(", ")}`);
