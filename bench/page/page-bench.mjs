// Token to screen, the product page beside two reference pages: all in the
// real window (the same program, core and shell; only the embedded page
// differs), fed by the same paced runtime fake, runs interleaved. The column
// page is the fair floor, the least the product must do: the product's
// column, fonts and styles, its Markdown renderer and streaming path, the end
// kept in view (bench/page/column); the bare page appends each token as a
// span in a wide box. For each page and rate: source → page event, page
// event → next frame and source → screen (p50, p99), the ratios product ÷
// column and product ÷ bare, and the product's hop split
// into its stages on one clock (the window program's stage marks). The
// cases: a plain answer in a new, empty chat and in a 200-message
// conversation (the bare page has no conversation: it runs the same in
// both), a rich Markdown answer (code fences, a table), a long Thai one, one of
// emoji, one of typographic punctuation, and prose and Hebrew as tokenizers
// cut them (punctuation as pieces of its own).
// Then the start-up, interleaved starts of the product, the bare page and
// the floor (a plain WebKitGTK window with a page of one line), each to its
// first frame (the floor's: its first contentful paint); and the product window's anonymous memory with the
// 200-message conversation open.
//
//   node bench/page/page-bench.mjs --product=build/ormalux-page-e2e --column=build/bench/ormalux-page-column \
//     --bare=build/bench/ormalux-page-bare --floor=build/bench/ormalux-page-floor \
//     --out=DIR [--rounds=2] [--tokens=1000] [--starts=5] [--cases=emoji,200] [--rates=4,20] [--logs=DIR]
// --cases keeps the cases whose name holds one of the words; --rates the
// paces (ms between tokens) given; --starts=0 leaves the start-up out;
// --logs=DIR writes each run's log of what the page did there.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { FakeRuntime } from "../../web/e2e/fake-runtime.mjs";
import { seedLongSession } from "../../web/e2e/fixtures.mjs";
import { JOURNEY_LIMIT_MS, Journey, args, firstRun, percentile } from "../../web/e2e/harness.mjs";
import { floorStart as floorWindowStart } from "./floor-start.mjs";
import { loadAverage as load } from "./load.mjs";

const opts = args();
if (!opts.product || !opts.column || !opts.bare || !opts.floor || !opts.out) {
  console.error("usage: page-bench.mjs --product=PATH --column=PATH --bare=PATH --floor=PATH --out=DIR [--rounds=N] [--tokens=N] [--starts=N] [--cases=WORD,..] [--rates=MS,..] [--logs=DIR]");
  process.exit(2);
}
const rounds = Number(opts.rounds ?? 2);
const tokenCount = Number(opts.tokens ?? 1000);
const starts = Number(opts.starts ?? 5);
// The chat journey's pace (a token every 4 ms), and 50 tokens a second.
const allRates = [
  { name: "journey rate", pauseMs: 4 },
  { name: "50/s", pauseMs: 20 },
];
const rates = opts.rates ? allRates.filter((r) => opts.rates.split(",").map(Number).includes(r.pauseMs)) : allRates;
// The answers, as token lists of the run's length.
const repeatTo = (pieces) => Array.from({ length: tokenCount }, (_, i) => pieces[i % pieces.length]);
const RICH = [
  "Here", " is", " the", " plan", ":\n\n", "```", "python", "\n", "def", " total", "(rows", "):\n", "    return", " sum", "(r.amount", " for", " r", " in", " rows", ")\n", "```", "\n\n",
  "|", " Name", " |", " Value", " |\n", "|---", "|---", "|\n", "|", " alpha", " |", " 1", " |\n", "|", " beta", " |", " 22", " |\n\n",
  "The", " **total**", " is", " `", "23", "`", " and", " the", " table", " shows", " each", " row", ".\n\n",
];
const THAI = ["ที่", "นี่", "น้ำ", "ใส", "ดี", "มาก", " ", "ไป", "แล้ว", "ครับ", "สวยงาม", " "];
const EMOJI = [" Great", " work", " 🎉", " the", " team", " 👩‍💻", " shipped", " it", " ❤️", " 👍🏽", " 🚀"];
const TYPOGRAPHIC = [" “Quoted", "”", " —", " a", " dash", " –", " and", " 50%", " it’s", " ‘done’", "…"];
// Prose as tokenizers cut it: each stop, comma, colon, semicolon, "?" and "!"
// a piece of its own; and Hebrew with its commas and stops.
const PROSE = ["Hello", ",", " world", ".", " How", " are", " you", "?", " Fine", "!", " Note", ":", " this", " works", ";", " that", " too", "."];
const HEBREW = [" שלום", ",", " עולם", ".", " מה", " שלומך", "?", " טוב", "!"];
const texts = {
  plain: Array.from({ length: tokenCount }, (_, i) => ` t${i}`),
  rich: repeatTo(RICH),
  thai: repeatTo(THAI),
  emoji: repeatTo(EMOJI),
  typographic: repeatTo(TYPOGRAPHIC),
  prose: repeatTo(PROSE),
  hebrew: repeatTo(HEBREW),
};
const allCases = [
  { name: "empty chat", text: "plain" },
  { name: "200 messages", text: "plain", long: true },
  { name: "empty chat, rich Markdown", text: "rich" },
  { name: "empty chat, Thai", text: "thai" },
  { name: "empty chat, emoji", text: "emoji" },
  { name: "empty chat, typographic punctuation", text: "typographic" },
  { name: "empty chat, prose", text: "prose" },
  { name: "empty chat, Hebrew", text: "hebrew" },
];
const cases = opts.cases ? allCases.filter((c) => opts.cases.split(",").some((w) => c.name.includes(w))) : allCases;
const LONG_TITLE = "Quarterly report review";

// Stamps each token event as it reaches the page's handler; installed once.
const HOOK = `if (!window.__benchDeliver) {
    window.__benchDeliver = window.__ormaluxDeliver;
    window.__ormaluxDeliver = (name, payload) => {
      if (name === "inference://stream" && payload.includes('"token"')) window.__benchArrivals.push(performance.timeOrigin + performance.now());
      window.__benchDeliver(name, payload);
    };
  }
  // What the answer did to the document, counts that do not depend on the
  // machine's load: mutation records, and the characters of text they put in.
  if (!window.__benchMutations) {
    window.__benchMutations = { records: 0, chars: 0 };
    new MutationObserver((list) => {
      const c = window.__benchMutations;
      for (const m of list) {
        c.records++;
        if (m.type === "characterData") c.chars += m.target.data.length;
        else for (const n of m.addedNodes) c.chars += n.textContent?.length ?? 0;
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  }
  // Markdown renders: each one's sanitiser parses the rendered HTML once.
  if (!window.__benchRenders) {
    window.__benchRenders = { count: 0, chars: 0 };
    const parse = DOMParser.prototype.parseFromString;
    DOMParser.prototype.parseFromString = function (text, type) {
      window.__benchRenders.count++;
      window.__benchRenders.chars += String(text).length;
      window.__benchNote?.("render of " + String(text).length + " characters");
      return parse.call(this, text, type);
    };
  }
  // What ran while the answer streamed, each with its time, so that the
  // worst token's neighbourhood can be told: Markdown renders, rows of the
  // message list put in or taken out, scrolls (and, added from the marks
  // once the run is over, the gaps between frames).
  if (!window.__benchLog) {
    window.__benchLog = [];
    const log = (what) => window.__benchLog.push([performance.timeOrigin + performance.now(), what]);
    window.__benchNote = log;
    new MutationObserver((list) => {
      for (const m of list) {
        const added = [...m.addedNodes].filter((n) => n.classList?.contains("vl-row")).length;
        const removed = [...m.removedNodes].filter((n) => n.classList?.contains("vl-row")).length;
        if (added || removed) log("list rows +" + added + " −" + removed);
      }
    }).observe(document.body, { subtree: true, childList: true });
    // Each scroll names what scrolled (its class) and where it went.
    document.addEventListener(
      "scroll",
      (e) => {
        const el = e.target instanceof Element ? e.target : document.scrollingElement;
        log("scroll " + (el?.classList?.[el.classList.length - 1] ?? el?.nodeName ?? "?") + " to " + Math.round(el?.scrollTop ?? 0));
      },
      { capture: true, passive: true },
    );
    // The page's calls to the core (whose answers take the window's main
    // thread, as the tokens do), and the events other than tokens.
    const invoke = window.__ormaluxInvoke;
    window.__ormaluxInvoke = (cmd, argsJson) => {
      log("call " + cmd);
      const answer = invoke(cmd, argsJson);
      answer.then(
        () => log("answer to " + cmd),
        () => log("error from " + cmd),
      );
      return answer;
    };
    const deliver = window.__ormaluxDeliver;
    window.__ormaluxDeliver = (name, payload) => {
      if (name !== "inference://stream" || !payload.includes('"token"')) log("event " + name);
      deliver(name, payload);
    };
  }
  window.__benchLog.length = 0;
  window.__benchMutations.records = window.__benchMutations.chars = 0;
  window.__benchRenders.count = window.__benchRenders.chars = 0;
  window.__benchArrivals = [];
  window.__ormaluxStages = [];
  performance.clearMarks("ormalux:token-painted");
  return true;`;

// The page's clock (performance.timeOrigin + performance.now()) counts whole
// milliseconds from a time origin whose own fraction of a millisecond it
// drops, so each web process reads behind the system's clock by a fraction
// of its own, up to 1 ms, and by half a millisecond more on average from the
// whole-millisecond steps. Date.now() steps at the system clock's whole
// milliseconds: spinning between the two tells where in the millisecond the
// page's clock steps (by the spin's count, which runs at an even pace), and
// so what to add to a reading of it for the system's time on average.
const CALIBRATE = `const steps = [];
  let d0 = Date.now();
  let p0 = performance.now();
  let at = 0;
  let lastDateStep = -1;
  for (let i = 0; steps.length < 40; i++) {
    const d = Date.now();
    const p = performance.now();
    if (d !== d0) {
      if (lastDateStep >= 0 && at > lastDateStep) steps.push([d0, p0 + performance.timeOrigin, (at - lastDateStep) / (i - lastDateStep)]);
      lastDateStep = i;
      d0 = d;
    }
    if (p !== p0) {
      at = i;
      p0 = p;
    }
  }
  // Each: the system's time when the page's clock last stepped, less its reading then.
  const behind = steps.map(([d, p, phase]) => d + phase - p).sort((a, b) => a - b);
  return behind[behind.length >> 1] + 0.5;`;

const COLLECT = `return {
    painted: performance.getEntriesByName("ormalux:token-painted").map((m) => performance.timeOrigin + m.startTime),
    arrived: window.__benchArrivals,
    mutations: window.__benchMutations,
    renders: window.__benchRenders,
    log: window.__benchLog,
    stages: window.__ormaluxStages ?? [],
  };`;

const runtime = new FakeRuntime();
const runtimeUrl = await runtime.listen();
const product = new Journey({ binary: opts.product, out: opts.out, name: "bench-product", endpoints: { runtime: runtimeUrl }, extraArgs: ["--test-stage-marks"] });
const bare = new Journey({ binary: opts.bare, out: opts.out, name: "bench-bare", endpoints: { runtime: runtimeUrl }, extraArgs: ["--test-stage-marks"] });
const column = new Journey({ binary: opts.column, out: opts.out, name: "bench-column", endpoints: { runtime: runtimeUrl }, extraArgs: ["--test-stage-marks"] });
const pages = { product, column, bare };
const REFERENCES = ["column", "bare"];

// Samples by "page|rate": each figure's list over all rounds.
const samples = new Map();
const add = (key, figure, values) => {
  const entry = samples.get(key) ?? {};
  (entry[figure] ??= []).push(...values);
  samples.set(key, entry);
};

let memory = null;
const logRuns = {};

// Page faults, minor and major, of a process and every process under it (the
// window program and WebKit's web and network processes).
function faults(pid) {
  const total = { minor: 0, major: 0 };
  const visit = (p) => {
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, "utf8");
      const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      total.minor += Number(f[7]);
      total.major += Number(f[9]);
      for (const t of fs.readdirSync(`/proc/${p}/task`))
        for (const c of fs.readFileSync(`/proc/${p}/task/${t}/children`, "utf8").split(" ").filter(Boolean)) visit(c);
    } catch {
      // A process that ended meanwhile counts no more.
    }
  };
  visit(pid);
  return total;
}

async function one(j, page, rate, kase) {
  // Each run is bounded as a journey is: the pages stay open for all the
  // rounds, which take longer than one journey's limit.
  j.deadline = Date.now() + JOURNEY_LIMIT_MS;
  if (page === "product" && !kase.long) {
    await j.click(".sidebar .new-chat");
    await j.visible(".composer-input");
  } else if (page === "product") {
    await j.clickText(".session-open", LONG_TITLE);
    await j.waitText(".chat-title", LONG_TITLE);
    await j.visible(".messages .vl-row");
    memory ??= { anonymous: j.anonymous(), pss: j.pss(), load: load() };
  }
  await j.exec(HOOK);
  runtime.script({ tokens: texts[kase.text], pauseMs: rate.pauseMs });
  const before = load();
  const faultsBefore = faults(j.child.pid);
  if (page === "product") {
    await j.type(".composer-input", "Count for me");
    await j.key(".composer-input", "Enter");
  } else {
    const request = { model: "alpha:7b", messages: [{ role: "user", content: "Count for me" }] };
    // Each stream starts on an empty page: tokens that land below the
    // window would be drawn at the display's pace.
    await j.exec("window.__benchReset(); return await window.__ormaluxInvoke('start_inference_stream', args[0]);", JSON.stringify({ request }));
  }
  await j.until(() => j.exec("return performance.getEntriesByName('ormalux:token-painted').length >= args[0];", tokenCount), `${tokenCount} tokens on screen`);
  const got = await j.exec(COLLECT);
  // The page's readings on the system's clock, which the source and the
  // window program's stage marks read.
  const behind = await j.exec(CALIBRATE);
  for (const times of [got.painted, got.arrived]) for (let i = 0; i < times.length; i++) times[i] += behind;
  for (const s of got.stages) s[4] += behind;
  for (const entry of got.log) entry[0] += behind;
  // The gaps between frames, from the frames that put tokens on screen: how
  // long the page took to draw waiting tokens after its last frame or their
  // arrival, whichever came later (a long task, a collection or a layout
  // shows as a gap). Not from a loop of animation frames kept going: that
  // makes the engine draw at the display's pace between the tokens, and a
  // page whose paint runs in a task after the event (the product's) then
  // often waits a display tick for its frame, which the loop alone caused.
  for (let i = 1; i < got.painted.length; i++) {
    if (got.painted[i] === got.painted[i - 1]) continue;
    const gap = got.painted[i] - Math.max(got.painted[i - 1], got.arrived[i] ?? -Infinity);
    if (gap > 34) got.log.push([got.painted[i], `frame gap ${gap.toFixed(0)} ms`]);
  }
  got.log.sort((a, b) => a[0] - b[0]);
  // --logs: the run's log with each token's sending, arrival and frame, in
  // ms from the first token's sending (one file a run).
  if (opts.logs) {
    const name = `${page}-${rate.pauseMs}ms-${kase.name.replace(/\W+/g, "-")}`;
    const run = (logRuns[name] = (logRuns[name] ?? 0) + 1);
    const tokens = (times, what) => times.map((t, i) => [t, `token #${i} ${what}`]);
    const rows = [...got.log, ...tokens(runtime.tokenTimes, "sent"), ...tokens(got.arrived, "arrived"), ...tokens(got.painted, "on screen")].sort((a, b) => a[0] - b[0]);
    const t0 = runtime.tokenTimes[0] ?? 0;
    fs.mkdirSync(opts.logs, { recursive: true });
    fs.writeFileSync(path.join(opts.logs, `${name}-${run}.txt`), rows.map(([t, what]) => `${(t - t0).toFixed(1)} ${what}\n`).join(""));
  }
  // The turn goes on after its last token (its seals, its lines, the chat's
  // file): the next run's Enter would find it still running, and keep the draft.
  if (page === "product") await j.visible(".composer-send.btn-primary");
  const faultsAfter = faults(j.child.pid);
  const sent = runtime.tokenTimes;
  const n = Math.min(sent.length, got.painted.length, got.arrived.length);
  const key = `${page}|${rate.name}|${kase.name}`;
  const span = (a, b) => Array.from({ length: n }, (_, i) => b[i] - a[i]);
  add(key, "source → page event", span(sent, got.arrived));
  add(key, "page event → frame", span(got.arrived, got.painted));
  add(key, "source → screen", span(sent, got.painted));
  // The stages: [bytes read, gateway hand-over, queued for the GTK thread,
  // GTK-thread dispatch, script start] beside the source and the handler.
  const st = got.stages.slice(0, n);
  if (st.length === n) {
    const col = (k) => st.map((s) => s[k]);
    add(key, "  source → bytes read", span(sent, col(0)));
    add(key, "  bytes read → gateway hand-over", span(col(0), col(1)));
    add(key, "  hand-over → queued for GTK", span(col(1), col(2)));
    add(key, "  queued → GTK-thread dispatch", span(col(2), col(3)));
    add(key, "  dispatch → script start", span(col(3), col(4)));
    add(key, "  script start → page handler", span(col(4), got.arrived));
  }
  // The run's worst token, source to screen, and what the page did from the
  // token before it was sent to this one's frame.
  const screen = span(sent, got.painted);
  const w = screen.indexOf(Math.max(...screen));
  const from = sent[Math.max(0, w - 1)];
  const during = got.log.filter(([t]) => t >= from && t <= got.painted[w]).map(([t, what]) => `${(t - sent[w]).toFixed(0)} ms: ${what}`);
  add(key, "worst", [`#${w} ${screen[w].toFixed(1)} ms (${during.join("; ") || "nothing of the page's"})`]);
  add(key, "load", [`${before} → ${load()}`]);
  add(key, "clock", [behind.toFixed(2)]);
  // The message list's rows put in or taken out, and the scrolls, over the
  // whole turn (the message sent, its answer, the answer's end).
  const logged = (what) => got.log.filter(([, w]) => w.startsWith(what)).length;
  add(key, "counts", [
    `${got.renders.count} renders (${got.renders.chars} HTML characters sanitised), ${got.mutations.records} DOM mutations, ${got.mutations.chars} characters put in, ${logged("list rows")} changes of list rows, ${logged("scroll")} scrolls (${got.log.filter(([t, w]) => w.startsWith("scroll") && t >= sent[0] && t <= got.painted[n - 1]).length} from the first token sent to the last on screen), ${faultsAfter.minor - faultsBefore.minor} minor / ${faultsAfter.major - faultsBefore.major} major faults`,
  ]);
  console.log(`[bench] ${page} at ${rate.name}, ${kase.name}: ${n} tokens, load ${before} → ${load()}`);
}

// One start of a page in a fresh home, to its first frame.
async function pageStart(binary, name, marks) {
  const j = new Journey({ binary, out: opts.out, name, endpoints: { runtime: runtimeUrl } });
  try {
    await j.start();
    const stages = await j.startupStages(marks);
    return { ms: marks ? stages.at(-1)[1] : stages.reduce((a, [, ms]) => a + ms, 0), stages };
  } finally {
    await j.stop();
  }
}

let failed = null;
const startup = {};
// Start-up to the first frame by page: each start's figure and the load then.
const firstFrames = { product: [], bare: [], floor: [] };
const lines = [];
try {
  seedLongSession(product.dataDir);
  await product.start();
  startup.product = { stages: await product.startupStages(), load: load() };
  await firstRun(product);
  await bare.start();
  startup.bare = { stages: await bare.startupStages(false), load: load() };
  await column.start();
  for (let r = 0; r < rounds; r++) {
    for (const kase of cases) {
      for (const rate of rates) {
        // Turning which page goes first, so none always has the quieter turn.
        const order = ["product", ...REFERENCES];
        for (let k = 0; k < r % order.length; k++) order.push(order.shift());
        for (const page of order) await one(pages[page], page, rate, kase);
      }
    }
  }
  await product.stop();
  await bare.stop();
  await column.stop();
  for (let s = 0; s < starts; s++) {
    const order = [["product", () => pageStart(opts.product, "bench-start-product", true)], ["bare", () => pageStart(opts.bare, "bench-start-bare", false)], ["floor", () => floorWindowStart(opts.floor)]];
    for (const [page, run] of s % 2 === 0 ? order : order.reverse()) firstFrames[page].push({ ...(await run()), load: load() });
  }
} catch (e) {
  failed = e;
} finally {
  await product.stop();
  await bare.stop();
  await column.stop();
  await runtime.close();
}

const fmt = (x) => (Number.isFinite(x) ? x.toFixed(1) : "–");
// The page's clock counts whole milliseconds, so a figure under 1 ms (the
// bare page's hops) is no denominator: its ratio is left out.
const ratio = (a, b) => (b >= 1 ? a / b : NaN);
const stat = (values) => {
  const s = [...values].sort((a, b) => a - b);
  const worst = s.at(-1) ?? NaN;
  return { p50: percentile(s, 50), p99: percentile(s, 99), worst, at: values.indexOf(worst) % tokenCount };
};
lines.push(`page benchmark: ${tokenCount} tokens a run, ${rounds} rounds, pages interleaved; cores ${(await import("node:os")).cpus().length}`);
for (const { name: kase } of cases) for (const rate of rates) {
  const of = (page) => samples.get(`${page}|${rate.name}|${kase}`) ?? {};
  const p = of("product");
  const refs = REFERENCES.map((page) => [page, of(page)]);
  lines.push(`== ${kase}, ${rate.name} (a token every ${rate.pauseMs} ms); load during the runs: ${[["product", p], ...refs].map(([page, x]) => `${page} ${(x.load ?? []).join(", ")}`).join("; ")}`);
  for (const what of ["counts", "clock", "worst"]) {
    const title = { counts: "counts, PAGE, each run", clock: "page clock behind the system's, PAGE, each run (ms, added to its readings)", worst: "worst token, PAGE, each run (times from its sending)" }[what];
    for (const [page, x] of [["product", p], ...refs]) if (x[what]) lines.push(`${title.replace("PAGE", page)}: ${x[what].join(what === "clock" ? ", " : "; ")}`);
  }
  lines.push(
    `${"figure".padEnd(36)} ${"product p50/p99".padStart(18)} ${REFERENCES.map((r) => `${r} p50/p99`.padStart(18)).join(" ")} ${REFERENCES.map((r) => `÷ ${r} p50/p99`.padStart(18)).join(" ")} ${"product worst (token)".padStart(22)}`,
  );
  for (const figure of Object.keys(p).filter((f) => !["load", "counts", "worst", "clock"].includes(f))) {
    const ps = stat(p[figure]);
    const rs = refs.map(([, x]) => (x[figure] ? stat(x[figure]) : { p50: NaN, p99: NaN }));
    lines.push(
      `${figure.padEnd(36)} ${`${fmt(ps.p50)} / ${fmt(ps.p99)}`.padStart(18)} ${rs.map((r) => `${fmt(r.p50)} / ${fmt(r.p99)}`.padStart(18)).join(" ")} ${rs.map((r) => `${fmt(ratio(ps.p50, r.p50))} / ${fmt(ratio(ps.p99, r.p99))}`.padStart(18)).join(" ")} ${`${fmt(ps.worst)} (#${ps.at})`.padStart(22)}`,
    );
  }
}
for (const page of ["product", "bare"]) {
  const st = startup[page];
  if (!st?.stages) continue;
  lines.push(`== start-up of the ${page} page (load ${st.load})`);
  for (const [stage, ms] of st.stages) lines.push(`${stage.padEnd(52)} ${ms.toFixed(1).padStart(8)} ms`);
}
lines.push(`== start-up to the first frame, ${starts} interleaved starts each (a fresh home; the bare page's and the floor's frame: their document parsed, their first frame)`);
for (const [page, runs] of Object.entries(firstFrames)) {
  if (!runs.length) continue;
  const ms = runs.map((r) => r.ms).sort((a, b) => a - b);
  lines.push(`${page.padEnd(10)} median ${fmt(percentile(ms, 50))} ms; each ${runs.map((r) => `${fmt(r.ms)} (load ${r.load.split(" ")[0]})`).join(", ")}`);
  for (const r of runs) if (r.stages.length) lines.push(`  ${r.stages.map(([stage, v]) => `${stage} ${fmt(v)}`).join("; ")}`);
}
if (firstFrames.product.length && firstFrames.floor.length) {
  const med = (runs) => percentile(runs.map((r) => r.ms).sort((a, b) => a - b), 50);
  lines.push(`product − floor: ${fmt(med(firstFrames.product) - med(firstFrames.floor))} ms (medians)`);
}
if (memory?.anonymous) {
  lines.push(`== the product window with the 200-message conversation open (load ${memory.load})`);
  lines.push(`anonymous memory ${memory.anonymous.totalMiB.toFixed(0)} MiB (${memory.anonymous.parts.join(", ")}); PSS ${memory.pss.totalMiB.toFixed(0)} MiB`);
}
fs.mkdirSync(opts.out, { recursive: true });
fs.writeFileSync(path.join(opts.out, "page-bench.txt"), `${lines.join("\n")}\n`);
console.log(lines.join("\n"));
if (failed) {
  console.error(`[bench] failed: ${failed.stack ?? failed}`);
  process.exit(1);
}
