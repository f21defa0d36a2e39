// Where the product page's frames go while an answer streams: each animation
// frame's script (the frame callbacks and the microtasks they queue, which
// include Preact's render), the style and layout a read forces after it, and
// the rest of the rendering update (resize observers, painting) up to the
// first task after it; and how late a token event found the main thread.
//
//   node bench/page/profile.mjs --product=build/ormalux-page-e2e --out=DIR [--tokens=1000] [--pause=4]
//   node bench/page/profile.mjs --bare=build/bench/ormalux-page-bare --out=DIR (the same for the bare page)
import { FakeRuntime } from "../../web/e2e/fake-runtime.mjs";
import { Journey, args, firstRun, percentile } from "../../web/e2e/harness.mjs";

const opts = args();
const tokenCount = Number(opts.tokens ?? 1000);
const pauseMs = Number(opts.pause ?? 4);
const HOOK = `if (!window.__profRaf) {
    const raf = window.requestAnimationFrame.bind(window);
    window.__profRaf = raf;
    window.requestAnimationFrame = (cb) => raf((ts) => {
      if (!window.__prof.on) return cb(ts);
      const t0 = performance.now();
      cb(ts);
      const t1 = performance.now();
      queueMicrotask(() => {
        const t2 = performance.now();
        void document.body.offsetHeight;
        const t3 = performance.now();
        setTimeout(() => window.__prof.frames.push([t0, t1 - t0, t2 - t1, t3 - t2, performance.now() - t3]), 0);
      });
    });
  }
  if (!window.__profRo && window.ResizeObserver) {
    const RO = window.ResizeObserver;
    window.__profRo = RO;
    window.ResizeObserver = class extends RO {
      constructor(cb) {
        super((...a) => {
          const t = performance.now();
          cb(...a);
          if (window.__prof.on) window.__prof.ro.push(performance.now() - t);
        });
      }
    };
  }
  if (!window.__profDeliver && window.__ormaluxDeliver) {
    const deliver = window.__ormaluxDeliver;
    window.__profDeliver = deliver;
    window.__ormaluxDeliver = (name, payload) => {
      const t = performance.now();
      deliver(name, payload);
      if (window.__prof.on) window.__prof.deliver.push(performance.now() - t);
    };
  }
  if (args[0]) {
    const style = document.createElement("style");
    style.textContent = args[0];
    document.head.append(style);
  }
  window.__prof = { on: true, frames: [], ro: [], deliver: [] };
  performance.clearMarks("ormalux:token-painted");
  return true;`;

const runtime = new FakeRuntime();
const runtimeUrl = await runtime.listen();
const bare = !!opts.bare;
const j = new Journey({ binary: opts.bare ?? opts.product, out: opts.out, name: "profile", endpoints: { runtime: runtimeUrl } });
try {
  await j.start();
  if (!bare) await firstRun(j);
  for (let round = 0; round < Number(opts.rounds ?? 2); round++) {
    if (!bare) {
      await j.click(".sidebar .new-chat");
      await j.visible(".composer-input");
    }
    await j.exec(HOOK, opts.css ?? "");
    runtime.script({ tokens: Array.from({ length: tokenCount }, (_, i) => ` t${i}`), pauseMs });
    if (bare) {
      const request = { model: "alpha:7b", messages: [{ role: "user", content: "Count for me" }] };
      await j.exec("return await window.__ormaluxInvoke('start_inference_stream', args[0]);", JSON.stringify({ request }));
    } else {
      await j.type(".composer-input", "Count for me");
      await j.key(".composer-input", "Enter");
    }
    await j.until(() => j.exec("return performance.getEntriesByName('ormalux:token-painted').length >= args[0];", tokenCount), "the answer");
    const { frames, ro, deliver } = await j.exec("window.__prof.on = false; return window.__prof;");
    const cols = ["callback", "microtasks", "style+layout", "rest to next task", "total"];
    const series = cols.map((_, k) => frames.map((f) => (k < 4 ? f[k + 1] : f[1] + f[2] + f[3] + f[4])).sort((a, b) => a - b));
    const span = frames.length ? (frames.at(-1)[0] - frames[0][0]) / 1000 : 0;
    console.log(`round ${round}: ${frames.length} frames in ${span.toFixed(1)} s (${(frames.length / span).toFixed(1)} fps)`);
    cols.forEach((c, k) => console.log(`  ${c.padEnd(20)} p50 ${percentile(series[k], 50).toFixed(1)}  p90 ${percentile(series[k], 90).toFixed(1)}  max ${series[k].at(-1).toFixed(1)}`));
    const ros = [...ro].sort((a, b) => a - b);
    if (ros.length) console.log(`  resize observers: ${ros.length} calls, p50 ${percentile(ros, 50).toFixed(1)} p90 ${percentile(ros, 90).toFixed(1)} max ${ros.at(-1).toFixed(1)}`);
    const ds = [...deliver].sort((a, b) => a - b);
    if (ds.length) console.log(`  event handler: ${ds.length} calls, p50 ${percentile(ds, 50).toFixed(1)} p90 ${percentile(ds, 90).toFixed(1)} max ${ds.at(-1).toFixed(1)}, sum ${ds.reduce((a, b) => a + b, 0).toFixed(0)} ms`);
    const thirds = [0, 1, 2].map((q) => frames.slice((q * frames.length) / 3, ((q + 1) * frames.length) / 3));
    console.log(`  total by third: ${thirds.map((f) => percentile(f.map((x) => x[1] + x[2] + x[3] + x[4]).sort((a, b) => a - b), 50).toFixed(1)).join(" / ")}`);
  }
} finally {
  await j.stop();
  await runtime.close();
}
