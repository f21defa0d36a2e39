// The window's start to its first frame, on an empty data folder beside one
// whose today's audit chain holds a long day (1,000,000 lines by default),
// rounds interleaved, each start in a fresh home. Prints every stage of each
// start (the harness's startupStages) and, per folder, the first frame's
// times and their median, with the load before and after.
//
//   node bench/page/startup-bench.mjs --product=build/ormalux-page-e2e \
//     --writer=build/bench/vault_bench --out=DIR [--rounds=3] [--lines=1000000]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { Journey, args, percentile } from "../../web/e2e/harness.mjs";
import { loadAverage as load } from "./load.mjs";

const opts = args();
if (!opts.product || !opts.writer || !opts.out) {
  console.error("usage: startup-bench.mjs --product=PATH --writer=PATH --out=DIR [--rounds=N] [--lines=N]");
  process.exit(2);
}
const rounds = Number(opts.rounds ?? 3);
const lines = Number(opts.lines ?? 1000000);

// The long day, written once and copied into each start's data folder (a
// start may seal, so no two starts share it).
const template = fs.mkdtempSync(path.join(os.tmpdir(), "ormalux-startup-day-"));
execFileSync(opts.writer, ["--write-day", template, String(lines)], { stdio: "inherit" });

const folders = [
  { name: "empty folder", fill: () => {} },
  { name: `${lines.toLocaleString("en")}-line day`, fill: (dataDir) => fs.cpSync(path.join(template, "vault"), path.join(dataDir, "vault"), { recursive: true }) },
];
const frames = new Map(folders.map((f) => [f.name, []]));
const before = load();
try {
  for (let r = 0; r < rounds; r++) {
    // Alternating which folder goes first, so neither always has the quieter turn.
    const order = r % 2 === 0 ? folders : [...folders].reverse();
    for (const folder of order) {
      const j = new Journey({ binary: opts.product, out: opts.out, name: `startup-${r}`, endpoints: {} });
      fs.mkdirSync(j.dataDir, { recursive: true });
      folder.fill(j.dataDir);
      // The copy's writing-back is done before the start, so that the start's
      // first fsync does not wait for it.
      execFileSync("sync");
      try {
        await j.start();
        const stages = await j.startupStages();
        console.log(`== round ${r + 1}, ${folder.name} (load ${load()})`);
        for (const [stage, ms] of stages) console.log(`  ${stage}: ${ms.toFixed(0)} ms`);
        frames.get(folder.name).push(stages.at(-1)[1]);
      } finally {
        await j.stop();
      }
    }
  }
} finally {
  fs.rmSync(template, { recursive: true, force: true });
}
console.log(`== process start → first frame (load ${before} → ${load()})`);
for (const [name, ms] of frames) {
  const sorted = [...ms].sort((a, b) => a - b);
  console.log(`  ${name}: median ${percentile(sorted, 50).toFixed(0)} ms of ${ms.map((m) => m.toFixed(0)).join(", ")}`);
}
