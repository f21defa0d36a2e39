// The chat as the user made it is the chat kept, in the real window by real
// keys: an answer asked for three times, the reader back on version 1 of 3
// and asking on with it; a question edited, which takes the old one's place
// in what the runtime receives; an external first send cancelled at its
// confirmation; then a restart, after which 1 / 3 is still shown and asked
// on, no chat without messages is listed, and the TXT and PDF exports hold
// each question once with the version on screen. A damaged collection,
// persona and chat, written into the data folder before the restart, are
// each shown as damaged, offer nothing that writes to them, and keep their
// bytes; a chat whose title holds bytes that are no UTF-8 is listed, and one
// with a line that is no UTF-8 shows its other lines and names that one.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { FakeRuntime } from "./fake-runtime.mjs";
import { firstRun, Journey, journeyArgs } from "./harness.mjs";
import { startProviders } from "./providers-fake.mjs";

const { binary, providers, out } = journeyArgs("binary", "providers", "out");

const GOOD_KEY = "sk-ant-e2e-good-0001";
const PASSWORD = "correct horse battery";
const { roots, stop: stopProviders } = await startProviders(providers, GOOD_KEY);
const runtime = new FakeRuntime();
const runtimeUrl = await runtime.listen();
const j = new Journey({
  binary,
  out,
  name: "versions",
  endpoints: { runtime: runtimeUrl, anthropic_root: roots.anthropic_root },
});

function expectAsked(want) {
  const asked = runtime.chats().at(-1);
  if (JSON.stringify(asked) !== JSON.stringify(want)) throw new Error(`the runtime was asked with ${JSON.stringify(asked)}, not ${JSON.stringify(want)}`);
}
const turnEnded = () => j.until(() => j.exec("return !document.querySelector('.composer-send.btn-danger')"), "the turn to end");

// A question typed into the composer and sent, key by key.
async function ask(text, tokens) {
  runtime.script({ tokens, pauseMs: 5 });
  await j.reach("e.classList.contains('composer-input')", "the composer");
  await j.typeKeys(text);
  await j.press("Return");
  await j.waitText(".msg-assistant .markdown", tokens.join(""));
  await turnEnded();
}

// A control reached by Tab and pressed with Return.
async function pressControl(test, what) {
  await j.reach(test, what);
  await j.press("Return");
}

let failed = null;
try {
  await j.start();
  await firstRun(j);

  // Three versions of one answer, then back to the first by keys.
  await j.press("ctrl+n");
  await ask("echo alpha", ["Alpha ", "one."]);
  for (const answer of ["Alpha two.", "Alpha three."]) {
    runtime.script({ tokens: [answer], pauseMs: 5 });
    await pressControl("e.classList.contains('link-btn') && e.textContent.includes('Regenerate')", "Regenerate");
    await j.waitText(".msg-assistant .markdown", answer);
    await turnEnded();
  }
  await j.waitText(".versions-at", "3 / 3");
  await pressControl("e.getAttribute('aria-label') === 'Previous version'", "Previous version");
  await j.waitText(".versions-at", "2 / 3");
  await j.press("Return");
  await j.waitText(".versions-at", "1 / 3");
  await j.waitText(".msg-assistant .markdown", "Alpha one.");
  await ask("echo beta", ["Beta ", "answer."]);
  expectAsked(["echo alpha", "Alpha one.", "echo beta"]);
  await j.shot("asked-on-from-version-one");

  // Edit and resend: the edited question in the old one's place.
  await pressControl(
    "e.classList.contains('link-btn') && e.textContent.includes('Edit and resend') && e.closest('.msg-user')?.textContent.includes('echo beta')",
    "Edit and resend",
  );
  await j.until(() => j.exec("return document.activeElement?.closest('.msg-edit') !== null"), "the question's editor");
  await j.press("ctrl+a");
  runtime.script({ tokens: ["Gamma ", "answer."], pauseMs: 5 });
  await j.typeKeys("echo gamma");
  await j.press("Return");
  await j.waitText(".msg-assistant .markdown", "Gamma answer.");
  await turnEnded();
  expectAsked(["echo alpha", "Alpha one.", "echo gamma"]);
  await j.waitText(".versions-at", "2 / 2");
  await j.shot("edited-question");

  // An external first send cancelled at its confirmation leaves no chat.
  await j.addKey("claude", "Claude", "work", GOOD_KEY);
  await j.click(".rail-item[data-module=chat]");
  await j.press("ctrl+n");
  await j.clickText(".chat-controls .segmented button", "External");
  await j.reach("e.classList.contains('composer-input')", "the composer");
  await j.typeKeys("Please write to ada@example.com about the launch");
  await j.press("Return");
  await j.visible(".modal .send-preview");
  await j.press("Escape");
  await j.until(() => j.exec("return !document.querySelector('.modal')"), "the confirmation to close");
  await j.until(() => j.exec("return document.querySelectorAll('.sidebar .session').length === 1"), "one chat listed");

  // Files the program cannot read, as a crash or a hand edit leaves them.
  const damaged = {
    collection: [path.join(j.dataDir, "corpora", "c_damaged00001", "meta.json"), '{"name":"Contracts","embedDim":76'],
    persona: [path.join(j.dataDir, "personas", "p_damaged_000001.json"), '{"id":"p_damaged_000001","displayName":"Ed'],
    chat: [path.join(j.dataDir, "sessions", "active", "s_damaged_000001.meta.json"), '{"title":"Old pl'],
  };
  for (const [file, bytes] of Object.values(damaged)) {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, bytes);
  }
  // A chat whose title holds three bytes that are no UTF-8: listed, the
  // bytes read as replacement characters.
  const oddTitle = path.join(j.dataDir, "sessions", "active", "s_oddtitle_00001.meta.json");
  const oddMeta = JSON.stringify({
    id: "s_oddtitle_00001",
    title: "Plan TITLE_BYTES",
    createdAt: Date.parse("2026-01-05T09:00:00Z"),
    updatedAt: Date.parse("2026-01-05T09:00:00Z"),
    messageCount: 0,
  });
  fs.writeFileSync(
    oddTitle,
    Buffer.concat(oddMeta.split("TITLE_BYTES").flatMap((part, i) => (i ? [Buffer.from([0xff, 0xfe, 0xfd]), Buffer.from(part)] : [Buffer.from(part)]))),
  );
  // A chat whose second line holds a byte that is no UTF-8: the other lines
  // are shown, that one is named, and the file keeps its bytes.
  const badLine = path.join(j.dataDir, "sessions", "active", "s_badline_000001.jsonl");
  const line = (n, role, content) =>
    JSON.stringify({ id: `m_${n}`, turnId: `t_${Math.ceil(n / 2)}`, role, content, createdAt: "2026-01-05T09:00:00Z", timestampMs: n, modelName: "alpha:7b" });
  const badBytes = Buffer.concat([
    Buffer.from(`${line(1, "user", "Kept question")}\n${line(2, "assistant", "Lost answer").slice(0, -2)}`),
    Buffer.from([0xe9]),
    Buffer.from(`"}\n${line(3, "user", "Kept follow-up")}\n${line(4, "assistant", "Kept answer")}\n`),
  ]);
  fs.writeFileSync(badLine, badBytes);
  fs.writeFileSync(
    badLine.replace(".jsonl", ".meta.json"),
    JSON.stringify({
      id: "s_badline_000001",
      title: "Bad line",
      createdAt: Date.parse("2026-01-05T10:00:00Z"),
      updatedAt: Date.parse("2026-01-05T10:00:00Z"),
      messageCount: 3,
    }),
  );
  fs.mkdirSync(path.join(j.dataDir, "corpora", "c_damaged00001", "docs"), { recursive: true });
  for (const name of ["a.txt", "b.txt", "c.txt"]) fs.writeFileSync(path.join(j.dataDir, "corpora", "c_damaged00001", "docs", name), "words");

  await j.restart();
  await j.visible("input[name=password]");
  await j.type("input[name=password]", PASSWORD);
  await j.click("button[type=submit]");
  // New chat pressed the moment the workbench shows, while the chats are
  // still being read: no load that ends later takes the reader elsewhere.
  await j.visible(".workbench");
  await j.press("ctrl+n");
  await j.click(".rail-item[data-module=chat]");
  const titles = () => j.exec("return [...document.querySelectorAll('.sidebar .session-title')].map((s) => s.textContent)");
  await j.until(async () => (await titles()).length === 3, "the three chats listed");
  const listed = await titles();
  if (JSON.stringify(listed) !== JSON.stringify(["echo alpha", "Bad line", "Plan \ufffd\ufffd\ufffd"]))
    throw new Error(`after the restart the list holds ${JSON.stringify(listed)}`);
  await j.settled();
  const shownTitle = await j.exec("return document.querySelector('.chat-title')?.textContent ?? ''");
  if (!shownTitle.startsWith("New chat")) throw new Error(`New chat pressed at the start, then "${shownTitle}" shown`);
  await j.waitText(".sidebar-damaged", "s_damaged_000001");
  await j.shot("damaged-chat-listed");

  // The smallest window at the largest text, the damaged chat's note in the
  // sidebar: the last chat's menu has Delete where a mouse reaches it, and
  // Tab through the whole sidebar leaves the title bar at the window's top.
  const [w0, h0] = await j.exec("return [window.innerWidth, window.innerHeight]");
  const textScale = (n) =>
    j.exec(
      `const r = document.querySelector("input.range[type=range]"); Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(r, String(args[0])); r.dispatchEvent(new Event("change", { bubbles: true })); return true;`,
      n,
    );
  await j.click(".rail-item[data-module=settings]");
  await textScale(150);
  await j.click(".rail-item[data-module=chat]");
  await j.size(960, 640);
  // Scrolled to as a reader scrolls the list to it, then its ⋮ pressed.
  await j.exec("[...document.querySelectorAll('.sidebar .session')].at(-1).scrollIntoView({ block: 'nearest' }); return true;");
  await j.settled();
  await j.exec("[...document.querySelectorAll('.sidebar .session-more')].at(-1).click(); return true;");
  await j.visible(".session-menu");
  const reachable = `const d = [...document.querySelectorAll(".session-menu [role=menuitem]")].find((b) => b.textContent.includes("Delete"));
    const r = d.getBoundingClientRect();
    const inside = r.top >= 0 && r.left >= 0 && r.bottom <= window.innerHeight && r.right <= window.innerWidth;
    return inside && document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest("[role=menuitem]") === d;`;
  // The menu places itself once it has measured its own size.
  await j.until(() => j.exec(reachable), "the last chat's Delete inside the window at 960×640, 150 %");
  await j.shot("last-chat-menu-960x640-150");
  await j.press("Escape");
  await j.until(() => j.exec("return !document.querySelector('.session-menu')"), "the menu to close");
  const titleTop = "return Math.round(document.querySelector('.titlebar').getBoundingClientRect().top)";
  await j.exec("document.querySelector('.sidebar input, .sidebar button').focus(); return true;");
  for (let n = 0; n < 40 && (await j.exec("return !!document.activeElement?.closest('.sidebar')")); n++) {
    await j.press("Tab");
    const top = await j.exec(titleTop);
    if (top !== 0) throw new Error(`the title bar is ${top}px from the window's top after ${n + 1} Tabs through the sidebar`);
  }
  await j.shot("sidebar-tabbed-960x640-150");
  await j.click(".rail-item[data-module=settings]");
  await textScale(100);
  await j.click(".rail-item[data-module=chat]");
  await j.size(w0, h0);
  await pressControl("e.classList.contains('session-open') && e.textContent.includes('echo alpha')", "the chat in the list");
  await j.waitText(".versions-at", "1 / 3");
  await j.waitText(".msg-assistant .markdown", "Alpha one.");
  // Counted as shown: two questions and their answers on screen.
  await j.waitText(".chat-title", "4 messages");
  await j.waitText(".sidebar .session-meta", "4 messages");
  await j.shot("version-one-after-restart");
  await ask("echo delta", ["Delta ", "answer."]);
  expectAsked(["echo alpha", "Alpha one.", "echo gamma", "Gamma answer.", "echo delta"]);

  // The exports, as the chat shows it.
  const picked = path.join(j.home, "picked");
  fs.mkdirSync(picked);
  const texts = {};
  for (const [format, item] of [
    ["txt", "Export as text"],
    ["pdf", "Export as PDF"],
  ]) {
    const file = path.join(picked, `chat.${format}`);
    await j.dialog(file);
    await j.click(".sidebar .session.is-active .session-more");
    await j.clickText(".session-menu [role=menuitem]", item);
    await j.until(() => fs.existsSync(file) && fs.statSync(file).size > 0, `the ${format} export`);
    texts[format] = format === "txt" ? fs.readFileSync(file, "utf8") : execFileSync("pdftotext", [file, "-"], { encoding: "utf8" });
    fs.writeFileSync(path.join(out, `versions-export.${format}.txt`), texts[format]);
  }
  for (const [format, whole] of Object.entries(texts)) {
    // The messages, from the first one's heading on (the title names the chat
    // by its first question).
    const text = whole.slice(whole.indexOf("]  user") >= 0 ? whole.indexOf("]  user") : whole.indexOf("] user"));
    const count = (s) => text.split(s).length - 1;
    for (const q of ["echo alpha", "echo gamma", "echo delta"]) if (count(q) !== 1) throw new Error(`${format}: "${q}" is printed ${count(q)} times`);
    for (const shown of ["Alpha one.", "version 1 of 3", "Gamma answer.", "version 2 of 2", "Delta answer."])
      if (!text.includes(shown)) throw new Error(`${format}: "${shown}" is not printed`);
    for (const hidden of ["Alpha two.", "Alpha three.", "echo beta", "Beta answer."])
      if (text.includes(hidden)) throw new Error(`${format}: "${hidden}" is printed`);
  }
  if (!texts.txt.includes("  Messages    : 6\n")) throw new Error("the TXT header does not count the 6 messages shown");
  await j.shot("exported");

  // The damaged collection and persona, as the user finds them.
  await j.click(".rail-item[data-module=knowledge]");
  await j.clickText(".side-item", "c_damaged00001");
  await j.waitText(".rag-damaged", "corpora/c_damaged00001/meta.json");
  const offered = await j.exec(
    `return [...document.querySelectorAll(".card .btn, .mini-toggle input")].filter((b) => !b.disabled).map((b) => b.textContent.trim() || b.closest("label")?.textContent.trim());`,
  );
  for (const writes of ["Rename", "Index documents", "Rescan", "Use in chat"])
    if (offered.some((o) => o?.includes(writes))) throw new Error(`the damaged collection offers ${writes}`);
  await j.noText(".page", "dimensions");
  await j.noText(".page", "The folder is empty");
  await j.shot("damaged-collection");
  await j.click(".rail-item[data-module=personas]");
  await j.waitText("[role=note]", "p_damaged_000001.json");
  await j.noText(".page", "You have not created a persona yet");
  await j.shot("damaged-persona");
  await j.click(".rail-item[data-module=chat]");
  await j.clickText(".sidebar .session-open", "Bad line");
  await j.waitText(".chat-damaged", "Line 2 of this chat could not be read");
  await j.waitText(".chat-damaged", "sessions/active/s_badline_000001.jsonl");
  await j.waitText(".messages", "Kept question");
  await j.waitText(".messages", "Kept answer");
  await j.noText(".messages", "Lost answer");
  await j.noText(".page", "could not be opened");
  await j.shot("damaged-transcript-line");
  if (!fs.readFileSync(badLine).equals(badBytes)) throw new Error("the chat with a damaged line was written over");
  for (const [what, [file, bytes]] of Object.entries(damaged))
    if (fs.readFileSync(file, "utf8") !== bytes) throw new Error(`the damaged ${what} file was written over`);
  j.report(`versions: ${runtime.chats().length} local requests; exports hold each question once with the versions shown`);
} catch (e) {
  failed = await j.failure(e);
} finally {
  await j.stop();
  await runtime.close();
  stopProviders();
}
if (failed) {
  console.error(failed);
  process.exit(1);
}
console.log(`versions journey passed (${j.shots.length} screenshots)`);
