// The workbench journey in the real window: first run, consent, profile, a
// local chat that streams and is stopped, a second turn whose e-mail address
// the inspector shows as a placeholder and the answer shows revealed,
// archive, restore, export, and the close with the shutdown view. Prints the
// page's figures: start-up, token-to-screen latency and memory.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { FakeRuntime } from "./fake-runtime.mjs";
import { seedLongSession } from "./fixtures.mjs";
import { Journey, journeyArgs, percentile } from "./harness.mjs";

const { binary, out } = journeyArgs("binary", "out");

const runtime = new FakeRuntime();
const runtimeUrl = await runtime.listen();
const j = new Journey({ binary, out, name: "chat", endpoints: { runtime: runtimeUrl } });

// The running turn has kept its answer: the composer's control is Send again.
const turnEnded = () => j.until(() => j.exec("return !document.querySelector('.composer-send.btn-danger')"), "the turn to end");

const figures = {};
let failed = null;
try {
  seedLongSession(j.dataDir);
  await j.start();

  // First run: language, consent, profile.
  await j.visible(".language-option");
  figures.startupMs = await j.startupMs();
  figures.startupStages = await j.startupStages();
  await j.shot("language");
  await j.clickText(".language-option", "English");
  await j.visible(".consent-list");
  await j.shot("consent");
  await j.clickAll(".consent-list input[type=checkbox]");
  await j.clickText(".onboard-card .btn-primary", "Accept");
  // The profile card's name field and, later, the composer take the keyboard at once.
  await j.until(() => j.exec("return document.activeElement?.getAttribute('name') === 'displayName'"), "the name field focused");
  await j.type("input[name=displayName]", "Ada Lovelace");
  await j.type("input[name=password]", "correct horse battery");
  await j.type("input[name=repeat]", "correct horse battery");
  await j.shot("profile");
  await j.click(".onboard-card button[type=submit]");
  await j.visible(".workbench");
  await j.waitText(".statusbar", "ready");
  await j.until(() => j.exec("return document.activeElement?.classList.contains('composer-input')"), "the composer focused");
  await j.click(".sidebar .new-chat");
  await j.shot("workbench-empty");

  // A turn that streams and is stopped.
  runtime.script({ tokens: Array.from({ length: 400 }, (_, i) => (i === 0 ? "Once upon a time" : ` word${i}`)), pauseMs: 40 });
  await j.type(".composer-input", "Tell me a very long story");
  await j.key(".composer-input", "Enter");
  await j.waitText(".msg-assistant .markdown", "word5");
  await j.shot("streaming");
  // Enter while the answer streams keeps the draft, and the control says why.
  await j.type(".composer-input", "And then?");
  await j.key(".composer-input", "Enter");
  await j.waitText(".composer-send", "Answer still coming");
  if ((await j.exec("return document.querySelector('.composer-input').value")) !== "And then?") throw new Error("the draft was not kept");
  await j.shot("still-coming");
  await j.type(".composer-input", "");
  await j.key(".composer-input", "Escape");
  await j.waitText(".msg-assistant .msg-foot", "Stopped");
  await j.shot("stopped-retry-dark");
  await j.theme("light");
  await j.shot("stopped-retry-light");
  await j.theme("dark");

  // Retry asks the stopped turn again as a new turn; Regenerate the last
  // answer; the earlier turns stay.
  const chatsBefore = runtime.chats().length;
  runtime.script({ tokens: ["A short ", "story, ", "told again."], pauseMs: 5 });
  await j.clickLast(".msg-assistant .link-btn", "Retry");
  await j.waitText(".msg-assistant .markdown", "told again.");
  await turnEnded();
  runtime.script({ tokens: ["Another ", "telling."], pauseMs: 5 });
  await j.clickLast(".msg-assistant .link-btn", "Regenerate");
  await j.waitText(".msg-assistant .markdown", "Another telling.");
  // The answer's last words show before the turn has been recorded; a
  // message typed before then stays in the composer.
  await turnEnded();
  // The three attempts read as one question with three versions of its
  // answer, the latest shown; the earlier ones are a step back each.
  const shown = await j.exec(
    "return [document.querySelectorAll('.msg-user').length, document.querySelectorAll('.msg-assistant').length, document.querySelector('.versions-at')?.textContent]",
  );
  if (shown[0] !== 1 || shown[1] !== 1 || shown[2] !== "3 / 3") throw new Error(`a redo does not read as versions of one answer: ${JSON.stringify(shown)}`);
  const last = await j.exec("return [...document.querySelectorAll('.msg-assistant .markdown')].at(-1).textContent");
  if (!last.includes("Another telling.")) throw new Error(`the regenerated answer is not the one shown: ${last}`);
  await j.shot("versions-latest");
  const previous = ".versions button[aria-label='Previous version']";
  await j.click(previous);
  await j.waitText(".versions-at", "2 / 3");
  await j.click(previous);
  await j.waitText(".versions-at", "1 / 3");
  await j.waitText(".msg-assistant .markdown", "Once upon a time");
  await j.shot("versions-first");
  await j.click(".versions button[aria-label='Next version']");
  await j.click(".versions button[aria-label='Next version']");
  await j.waitText(".versions-at", "3 / 3");
  // Each asks the question again after the chat as it stood before the
  // turn's first attempt: here the question alone, the attempts it redoes left out.
  const resent = runtime.chats().slice(chatsBefore);
  if (resent.length !== 2 || resent.some((m) => m.length !== 1 || m[0] !== "Tell me a very long story"))
    throw new Error(`the resent turns carried ${JSON.stringify(resent)}`);
  await j.shot("regenerated");

  // A turn that completes: the address goes out as a placeholder and comes back revealed.
  runtime.script({
    tokens: (req) => {
      const last = req.messages.at(-1).content;
      const placeholder = /\[EMAIL_\d+\]/.exec(last)?.[0] ?? "(none)";
      return ["I will ", "write to ", placeholder, " this ", "afternoon."];
    },
    pauseMs: 20,
  });
  await j.type(".composer-input", "Please email ada@example.com about the plan");
  await j.key(".composer-input", "Enter");
  await j.waitText(".msg-assistant .markdown", "afternoon.");
  const sent = JSON.parse(runtime.requests.filter((r) => r.url === "/api/chat").at(-1).body);
  if (sent.messages.some((m) => m.content.includes("ada@example.com"))) throw new Error("the address reached the model");
  await j.waitText(".msg-assistant .markdown", "I will write to ada@example.com this afternoon.");
  await j.clickLast(".msg-assistant .link-btn", "Details");
  await j.waitText(".inspector .placeholders", "[EMAIL_");
  await j.noText(".inspector", "ada@example.com");
  await j.waitText(".inspector .seal", "Position");
  // The local stream's closing record counts only the answer's tokens: the inspector says so instead of a bare dash.
  await j.waitText(".inspector .facts", "Not passed on by the local stream");
  await j.shot("inspector-dark");
  await j.theme("light");
  await j.shot("inspector-light");
  await j.theme("dark");

  // Model text is rendered sanitised in the real engine too.
  runtime.script({ tokens: ['<img src="x" onerror="document.title=\'pwned\'">', "<script>document.title='pwned'</script>", " **safe** text"], pauseMs: 10 });
  await j.type(".composer-input", "Show me some markup");
  await j.key(".composer-input", "Enter");
  await j.waitText(".msg-assistant .markdown", "safe text");
  await turnEnded();
  const unsafe = await j.exec("return document.querySelectorAll('.markdown img, .markdown script, .markdown [onerror]').length");
  if (unsafe !== 0 || (await j.exec("return document.title")) === "pwned") throw new Error("model text reached the page as HTML");

  // Token-to-screen latency over 1,000 tokens, split at the moment each
  // token's event reaches the page (the shell's delivery hook, wrapped here).
  await j.exec(`const deliver = window.__ormaluxDeliver;
    window.__tokenArrivals = [];
    window.__ormaluxDeliver = (name, payload) => {
      if (name === "inference://stream" && payload.includes('"token"')) window.__tokenArrivals.push(performance.timeOrigin + performance.now());
      deliver(name, payload);
    };
    return true;`);
  runtime.script({ tokens: Array.from({ length: 1000 }, (_, i) => ` t${i}`), pauseMs: 4 });
  await j.type(".composer-input", "Count for me");
  await j.key(".composer-input", "Enter");
  await j.waitText(".msg-assistant .markdown", "t999");
  await turnEnded();
  const painted = await j.exec("return performance.getEntriesByName('ormalux:token-painted').map((m) => performance.timeOrigin + m.startTime)");
  const arrived = await j.exec("return window.__tokenArrivals");
  const sentAt = runtime.tokenTimes;
  const n = Math.min(painted.length, sentAt.length, arrived.length);
  const lat = [];
  const core = [];
  const page = [];
  for (let i = 0; i < n; i++) {
    lat.push(painted[i] - sentAt[i]);
    core.push(arrived[i] - sentAt[i]);
    page.push(painted[i] - arrived[i]);
  }
  for (const a of [lat, core, page]) a.sort((x, y) => x - y);
  figures.tokens = n;
  figures.tokenP50 = percentile(lat, 50);
  figures.tokenP99 = percentile(lat, 99);
  figures.coreP50 = percentile(core, 50);
  figures.coreP99 = percentile(core, 99);
  figures.pageP50 = percentile(page, 50);
  figures.pageP99 = percentile(page, 99);

  // Sizes and themes of the workbench.
  for (const [w, h] of [
    [960, 640],
    [1920, 1080],
  ]) {
    await j.size(w, h);
    await j.shot(`workbench-${w}x${h}-dark`);
    await j.theme("light");
    await j.shot(`workbench-${w}x${h}-light`);
    await j.theme("dark");
  }
  await j.size(1280, 820);

  // The 200-message conversation on screen: memory.
  await j.clickText(".session-open", "Quarterly report review");
  await j.waitText(".chat-title", "Quarterly report review");
  await j.waitText(".messages", "difference is small");
  // The memory settles after the rows are drawn, which nothing on the page
  // shows: the figure is read once the processes' own memory has stopped
  // moving (two looks half a second apart within 1 MiB; PSS itself moves
  // with what other programs share), or after a minute of looks: it is a
  // figure to report, and nothing waits on it.
  await j.settled();
  let anon = j.anonymous()?.totalMiB ?? 0;
  for (let look = 0; look < 120; look++) {
    await j.sleep(500); // poll: the memory, until it stops moving
    const now = j.anonymous()?.totalMiB ?? 0;
    if (Math.abs(now - anon) < 1) break;
    anon = now;
  }
  const mem = j.pss();
  figures.pssMiB = mem?.totalMiB;
  figures.pssParts = mem?.parts;

  // The largest text scale (150 %) in the smallest window still shows at
  // least five lines of message text, at the medium size and at the extra
  // large one on top of it.
  const shownLines = `const box = document.querySelector(".messages").getBoundingClientRect();
    const tops = new Set();
    const walk = document.createTreeWalker(document.querySelector(".messages"), NodeFilter.SHOW_TEXT);
    const range = document.createRange();
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      if (!n.textContent.trim() || !n.parentElement.closest(".msg-text, .markdown")) continue;
      range.selectNodeContents(n);
      for (const r of range.getClientRects()) if (r.height > 0 && r.top >= box.top && r.bottom <= box.bottom) tops.add(Math.round(r.top));
    }
    return tops.size;`;
  await j.size(960, 640);
  // In a narrow window the inspector lies over the conversation: the lines
  // are those a reader sees with it closed.
  await j.exec("document.querySelector('.inspector-head button')?.click(); return true;");
  await j.until(() => j.exec("return !document.querySelector('.inspector');"), "the inspector closed");
  for (const [size, px] of [
    ["md", 21],
    ["xl", 24.36],
  ]) {
    await j.exec("document.documentElement.style.fontSize = args[0] + 'px'; return true;", px);
    await j.settled();
    const lines = await j.exec(shownLines);
    j.report(`message lines shown at 960×640, ${size} at 150 %: ${lines}`);
    if (lines < 5) throw new Error(`${lines} lines of message text at 960×640, ${size} at 150 %`);
    await j.shot(`conversation-960x640-${size}-150`);
  }
  await j.exec("document.documentElement.style.fontSize = '14px'; return true;");
  await j.size(1280, 820);

  // The conversation scrolled by real keys, as a reader does: after each
  // press the rows drawn cover the whole view, so no part of it stands empty
  // while the list keeps the rows it drew.
  const scroll = "const el = document.querySelector('.messages'); return [el.scrollTop, el.scrollHeight - el.clientHeight];";
  const covered = `const box = document.querySelector(".messages").getBoundingClientRect();
    const inner = document.querySelector(".messages .vl-inner");
    const pad = getComputedStyle(inner);
    const content = inner.getBoundingClientRect();
    const top = Math.max(box.top, content.top + parseFloat(pad.paddingTop));
    const bottom = Math.min(box.bottom, content.bottom - parseFloat(pad.paddingBottom));
    const rows = [...document.querySelectorAll(".messages .vl-row")].map((r) => r.getBoundingClientRect()).sort((a, b) => a.top - b.top);
    if (!rows.length || rows[0].top > top + 1 || rows.at(-1).bottom < bottom - 1) return false;
    return rows.every((r, i) => i === 0 || r.top <= rows[i - 1].bottom + 1);`;
  await j.exec("document.querySelector('.messages').focus(); return true;");
  await j.press("Home");
  await j.until(async () => (await j.exec(scroll))[0] === 0 && (await j.exec(covered)), "the first messages drawn after Home");
  await j.waitText(".messages", "Question 1:");
  for (let page = 0; page < 4; page++) {
    const [before] = await j.exec(scroll);
    await j.press("Page_Down");
    await j.until(async () => (await j.exec(scroll))[0] > before && (await j.exec(covered)), `the view covered after Page_Down ${page + 1}`);
  }
  await j.press("End");
  await j.until(async () => {
    const [top, bottom] = await j.exec(scroll);
    return top >= bottom - 1 && (await j.exec(covered));
  }, "the last messages drawn after End");
  j.report("the 200-message conversation scrolled by Home, Page_Down ×4 and End: rows drawn over the whole view after each");

  // Sending while scrolled up brings the view to the new message; scrolled
  // up during a stream, a chip leads back to the latest.
  const atEnd = "const el = document.querySelector('.messages'); return el.scrollHeight - el.scrollTop - el.clientHeight < 60;";
  await j.exec("const el = document.querySelector('.messages'); el.scrollTop = 0; el.dispatchEvent(new Event('scroll')); return true;");
  runtime.script({ tokens: Array.from({ length: 120 }, (_, i) => ` line${i}\n`), pauseMs: 30 });
  await j.type(".composer-input", "Summarise the review");
  await j.key(".composer-input", "Enter");
  await j.waitText(".msg-user", "Summarise the review");
  await j.until(() => j.exec(atEnd), "the view at the new message");
  await j.waitText(".msg-assistant .markdown", "line5");
  // Home pressed for real while the answer streams: the view stays at the
  // first messages until the answer ends, drawn over the whole view.
  await j.exec("document.querySelector('.messages').focus(); return true;");
  await j.press("Home");
  await j.until(async () => (await j.exec(scroll))[0] === 0 && (await j.exec(covered)), "the first messages drawn after Home while streaming");
  await j.visible(".jump-latest");
  await j.shot("jump-latest");
  await turnEnded();
  if ((await j.exec(scroll))[0] !== 0 || !(await j.exec(covered))) throw new Error("the view left the first messages while the answer streamed");
  await j.click(".jump-latest");
  await j.until(() => j.exec(atEnd), "the view back at the latest");
  await j.waitText(".msg-assistant .markdown", "line119");
  await turnEnded();
  // With the answer ended, the chip still leads back whenever the reader is away.
  await j.exec("const el = document.querySelector('.messages'); el.scrollTop = 0; el.dispatchEvent(new Event('scroll')); return true;");
  await j.click(".jump-latest");
  await j.until(() => j.exec(atEnd), "the view back at the latest after the answer");
  figures.renderedRows = await j.exec("return document.querySelectorAll('.messages .vl-row').length");
  await j.shot("long-conversation");

  // Archive, then restore, the first chat.
  await j.clickText(".session-open", "Tell me a very long story");
  await j.click(".session.is-active .session-more");
  await j.clickText(".session-menu button", "Archive");
  await j.waitText(".notices", "moved to the archive");
  await j.clickText(".sidebar .segmented button", "Archive");
  await j.waitText(".session-list", "Tell me a very long story");
  await j.shot("archive");
  await j.click(".session-list .session .session-more");
  await j.clickText(".session-menu button", "Restore");
  await j.waitText(".notices", "restored");
  await j.clickText(".sidebar .segmented button", "Active");
  await j.waitText(".session-list", "Tell me a very long story");

  // Export as PDF through the save dialog: a document qpdf accepts, with
  // the conversation's text in it.
  const pdf = path.join(j.home, "story.pdf");
  await j.clickText(".session-open", "Tell me a very long story");
  await j.waitText(".chat-title", "Tell me a very long story");
  await j.dialog(pdf);
  await j.click(".session.is-active .session-more");
  await j.clickText(".session-menu button", "PDF");
  await j.waitText(".notices", "exported");
  execFileSync("qpdf", ["--check", pdf], { stdio: "ignore" });
  const pdfText = execFileSync("pdftotext", [pdf, "-"], { encoding: "utf8" });
  if (!pdfText.includes("Tell me a very long story")) throw new Error("the exported PDF lacks the conversation");
  figures.export = `PDF of ${fs.statSync(pdf).size} bytes, qpdf --check passes`;
  await j.shot("exported");

  // Close while an answer streams: the page stops it as Stop does and keeps
  // the turn, then the shutdown view runs the cascade and the window closes.
  await j.click(".sidebar .new-chat");
  runtime.script({ tokens: Array.from({ length: 800 }, (_, i) => (i === 0 ? "Slowly" : ` step${i}`)), pauseMs: 40 });
  await j.type(".composer-input", "Count slowly for me");
  await j.key(".composer-input", "Enter");
  await j.waitText(".msg-assistant .markdown", "step10");
  await j.click(".window-button.close");
  await j.visible(".shutdown-box");
  await j.shot("shutdown");
  // The outcome shows, then the window closes; on a busy machine the close
  // may come before a look at the outcome, and a clean exit says the same.
  const closed = await Promise.race([
    j.waitText(".shutdown-box h2", "Closed").then(
      () => "shown",
      () => null,
    ),
    j.exited.then((code) => (code === 0 ? "exited" : `exit ${code}`)),
  ]);
  if (closed === "shown") await j.shot("shutdown-done").catch(() => undefined);
  else if (closed !== "exited") throw new Error(`the shutdown did not end well: ${closed}`);
  const code = await j.within(j.exited, "still running");
  if (code !== 0) throw new Error(`the program did not close after the shutdown view: ${code}`);
  // After the close: the message and its partial answer are in the session's
  // file, and the close receipt is the program's last write (the web view's
  // own storage, which WebKit flushes as the process ends, aside).
  const sessions = path.join(j.dataDir, "sessions", "active");
  const turn = fs
    .readdirSync(sessions)
    .filter((n) => n.endsWith(".jsonl"))
    .flatMap((n) =>
      fs
        .readFileSync(path.join(sessions, n), "utf8")
        .split("\n")
        .filter(Boolean)
        .map((l) => JSON.parse(l)),
    );
  const asked = turn.findIndex((m) => m.role === "user" && m.content === "Count slowly for me");
  const answer = turn[asked + 1];
  if (asked < 0 || !answer || answer.role !== "assistant" || !answer.stopped || !answer.content.includes("step10"))
    throw new Error(`the turn closed mid-answer was not kept: ${JSON.stringify(turn.slice(asked))}`);
  const hot = path.join(j.dataDir, "vault", "hot");
  const receipt = fs.readdirSync(hot).find((n) => n.startsWith("close_receipt-"));
  if (!receipt) throw new Error("no close receipt");
  const receiptAt = fs.statSync(path.join(hot, receipt)).mtimeMs;
  const later = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) {
        if (path.relative(j.dataDir, p) !== "webview") walk(p);
      } else if (fs.statSync(p).mtimeMs > receiptAt) later.push(path.relative(j.dataDir, p));
    }
  };
  walk(j.dataDir);
  if (later.length) throw new Error(`written after the close receipt: ${later.join(", ")}`);
} catch (e) {
  failed = await j.failure(e);
} finally {
  await j.stop();
  await runtime.close();
}

j.report(`start-up to first interactive frame: ${figures.startupMs?.toFixed(0)} ms`);
for (const [stage, ms] of figures.startupStages ?? []) j.report(`  start-up stage ${stage}: ${ms.toFixed(0)} ms`);
j.report(`token to screen over ${figures.tokens} tokens: p50 ${figures.tokenP50?.toFixed(1)} ms, p99 ${figures.tokenP99?.toFixed(1)} ms`);
j.report(
  `  runtime to page event: p50 ${figures.coreP50?.toFixed(1)} ms, p99 ${figures.coreP99?.toFixed(1)} ms; event to screen: p50 ${figures.pageP50?.toFixed(1)} ms, p99 ${figures.pageP99?.toFixed(1)} ms`,
);
j.report(`load average: ${fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
j.report(
  `PSS with the 200-message conversation (${figures.renderedRows} rows rendered): ${figures.pssMiB?.toFixed(0)} MiB (${(figures.pssParts ?? []).join(", ")})`,
);
j.report(`export: ${figures.export}`);
j.report(`screenshots: ${j.shots.length} in ${out}`);
if (failed) {
  console.error(`[page] journey failed: ${failed.stack ?? failed}`);
  process.exit(1);
}
