// An external chat turn in the real window, against the Anthropic fake (its
// own program, ormalux-e2e-providers): a Claude key added and made active,
// the route set to Claude, a turn whose thinking and text stream in, whose
// e-mail address goes out as a placeholder and comes back revealed, the
// usage at the stream's end and the inspector of the turn with its originals
// revealed; every send asks first and shows what leaves; a turn that uses
// the documents, whose passage leaves masked; then a key the
// provider refuses, the turn's error in words, kept when the chat is
// reopened; and a local chat opened after the external one stays local.
// What the filter found by its label stays masked when the answer brings it
// back bare; and a web search waits for the user's yes: a question with an
// address asks first, the confirmation shows the query, and only Send lets
// it reach the search fake, masked. Last, one request whose local answer
// quoted a settings file's password bare, with a short remembered value and
// a key-block document: shown is sent, nothing raw, nothing garbled.
import fs from "node:fs";
import path from "node:path";
import { FakeRuntime } from "./fake-runtime.mjs";
import { firstRun, Journey, journeyArgs, REINDEX_LIMIT_MS } from "./harness.mjs";
import { startProviders } from "./providers-fake.mjs";

const { binary, providers, out } = journeyArgs("binary", "providers", "out");

const GOOD_KEY = "sk-ant-e2e-good-0001";
const { roots, requests, stop: stopProviders } = await startProviders(providers, GOOD_KEY);
const runtime = new FakeRuntime();
const runtimeUrl = await runtime.listen();
const j = new Journey({
  binary,
  out,
  name: "external",
  endpoints: { runtime: runtimeUrl, anthropic_root: roots.anthropic_root, brave_root: roots.brave_root },
});
const figures = {};
let failed = null;

const addClaudeKey = (name, secret, first) => j.addKey("claude", "Claude", name, secret, first);

async function send(text) {
  await j.click(".rail-item[data-module=chat]");
  await j.type(".composer-input", text);
  await j.key(".composer-input", "Enter");
}

// An external send: the question shows the filtered text, and Send lets it go.
async function sendExternal(text, shot) {
  await send(text);
  await j.visible(".modal .send-preview");
  await j.noText(".modal", "ada@example.com");
  if (shot) {
    await j.shot(`${shot}-dark`);
    await j.theme("light");
    await j.shot(`${shot}-light`);
    await j.theme("dark");
  }
  await j.clickText(".modal .btn-primary", "Send");
}

const toProvider = () => requests.filter((r) => r.path === "/v1/messages").length;
const searches = () => requests.filter((r) => r.path === "/res/v1/llm/context");
const turnEnded = () => j.until(() => j.exec("return !document.querySelector('.composer-send.btn-danger')"), "the turn to end");
const toRuntime = () => runtime.requests.filter((r) => r.url === "/api/chat").length;

try {
  await j.start();
  await firstRun(j);

  await addClaudeKey("work", GOOD_KEY, true);
  await j.clickText(`.key-row[data-key="claude/work"] .key-actions .btn`, "Check");
  await j.waitText(`.key-row[data-key="claude/work"]`, "Works");
  await j.noText(".page", GOOD_KEY);
  await j.shot("keys");

  // A local chat first: it goes to the runtime and stays local.
  await j.click(".rail-item[data-module=chat]");
  await j.click(".sidebar .new-chat");
  runtime.script({ tokens: ["Noted", " locally."], pauseMs: 5 });
  await send("A local note about the budget");
  await j.waitText(".msg-assistant .markdown", "Noted locally.");
  if (toProvider() !== 0) throw new Error("the local chat reached the provider");

  // The route: Claude with its default model.
  await j.click(".rail-item[data-module=chat]");
  await j.click(".sidebar .new-chat");
  await j.clickText(".chat-controls .segmented button", "External");
  await j.until(
    () => j.exec(`return document.querySelector('.chat-controls .segmented [aria-checked=true]')?.textContent.includes("External")`),
    "the external route",
  );
  await j.shot("route-external");

  // The turn streams: thinking, then text, while the input stays usable.
  // Whether the answer shows while it streams (its caret beside the text so
  // far) is watched from before the send: a busy machine that ends the
  // answer before a later look would otherwise hide it.
  await j.exec(`window.__streamedWithCaret = false;
    new MutationObserver((_, watch) => {
      const caret = document.querySelector(".msg-assistant .caret");
      if (!caret || !caret.closest(".msg-assistant").querySelector(".markdown")?.textContent.trim()) return;
      window.__streamedWithCaret = true;
      watch.disconnect();
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
    return true;`);
  await sendExternal("Please write to ada@example.com about the launch", "confirm");
  await j.waitText(".msg-assistant .markdown", "short plan");
  if (!(await j.exec("return window.__streamedWithCaret"))) throw new Error("the answer did not show while it streamed");
  await j.shot("streaming");
  await j.waitText(".msg-assistant .markdown", "shorten it if you like");
  await j.waitText(".msg-assistant .msg-foot", "tokens");
  const turn = requests.filter((r) => r.path === "/v1/messages").at(-1);
  if (!turn) throw new Error("no turn reached the provider");
  const sent = JSON.parse(turn.body);
  if (JSON.stringify(sent.messages).includes("ada@example.com")) throw new Error("the address reached the provider");
  if (sent.model !== "claude-sonnet-4-5") throw new Error(`the provider was asked for ${sent.model}`);
  await j.waitText(".msg-assistant .markdown", "writing to ada@example.com");
  // The code fence came in pieces; it is one code block with its copy button.
  const blocks = await j.exec(
    "const last = [...document.querySelectorAll('.msg-assistant .markdown')].at(-1); return [last.querySelectorAll('pre code').length, last.querySelectorAll('pre .code-copy').length, last.querySelector('pre code')?.textContent ?? ''];",
  );
  if (blocks[0] !== 1 || blocks[1] !== 1 || !blocks[2].includes('subject="Launch"'))
    throw new Error(`the code block did not come out whole: ${JSON.stringify(blocks)}`);
  await j.waitText(".msg-assistant details.thinking summary", "Reasoning");
  await j.exec("document.querySelector('.msg-assistant details.thinking').open = true; return true;");
  await j.waitText(".msg-assistant .thinking-text", "name the recipient");
  figures.tokensOut = await j.exec("return [...document.querySelectorAll('.msg-assistant .msg-foot')].at(-1).textContent");
  await j.shot("answer");

  // The inspector of the turn: the placeholder, the route, the usage.
  await j.clickLast(".msg-assistant .link-btn", "Details");
  await j.waitText(".inspector .placeholders", "[EMAIL_");
  await j.noText(".inspector", "ada@example.com");
  await j.waitText(".inspector .facts", "External · Claude");
  await j.waitText(".inspector .facts", "claude-sonnet-4-5");
  const usage = await j.exec("return [...document.querySelectorAll('.inspector .facts')].map((d) => d.textContent).join(' | ')");
  if (!/Tokens in\s*10/.test(usage)) throw new Error(`the inspector lacks the usage: ${usage}`);
  await j.waitText(".inspector .seal", "Position");
  // The originals show only on the explicit action, under their placeholders;
  // neither a placeholder nor the address is cut across lines.
  await j.clickText(".inspector .btn", "Reveal originals");
  await j.waitText(".inspector .placeholders .revealed", "ada@example.com");
  const broken = await j.exec(
    "return [...document.querySelectorAll('.inspector .placeholders code, .inspector .placeholders .revealed')].filter((e) => e.getClientRects().length > 1).map((e) => e.textContent)",
  );
  if (broken.length) throw new Error(`cut across lines in the inspector: ${JSON.stringify(broken)}`);
  await j.waitText(".msg-assistant .markdown mark.restored", "ada@example.com");
  await j.shot("inspector-dark");
  await j.theme("light");
  await j.shot("inspector-light");
  await j.theme("dark");
  await j.clickText(".inspector .btn", "Hide originals");

  // "Use my documents" in the external chat: the passage, its document's
  // name and the chat so far leave through the filter, and the question
  // shows the passage as it leaves.
  const planted = ["GB82 WEST 1234 5698 7654 32", "ann.lee@example.com", "+44 20 7946 0958", "sk-ant-api03-abcdefghijklmnopqrstu"];
  await j.click(".rail-item[data-module=knowledge]");
  await j.clickText(".page-actions .btn", "New collection");
  await j.type(".modal input.input", "Lease");
  await j.waitText(".modal select[name=embedModel] option", "nomic-embed-text");
  await j.clickText(".modal .btn-primary", "Create");
  await j.waitText(".side-list", "Lease");
  const corpus = (await j.invoke("rag_list_corpora")).payload.find((c) => JSON.parse(c.metaRaw).title === "Lease").id;
  const docs = path.join(j.dataDir, "corpora", corpus, "docs");
  fs.mkdirSync(docs, { recursive: true });
  fs.writeFileSync(
    path.join(docs, "lease.md"),
    `# Lease\n\nThe rent of the harbour office goes to ${planted[0]}. Questions to ${planted[1]} or ${planted[2]}; the tenant portal key is ${planted[3]}.\n`,
  );
  await j.clickText(".btn", "Rescan");
  await j.waitText(".card", "lease.md");
  await j.clickText(".btn", "Index documents");
  await j.waitText(".stats", " added", REINDEX_LIMIT_MS);
  await j.click(".card .mini-toggle input[type=checkbox]");
  await j.click(".rail-item[data-module=chat]");
  await j.waitText(".composer-foot .mini-toggle", "Use my documents");
  if (!(await j.exec("return document.querySelector('.composer-foot .mini-toggle input').checked"))) throw new Error("Use my documents is not on");
  const beforeDocs = toProvider();
  await send("When is the rent of the harbour office due?");
  await j.visible(".modal .send-preview");
  await j.waitText(".modal .send-preview .send-system", "lease.md");
  await j.waitText(".modal .send-preview .send-system mark.placeholder", "[IBAN_");
  for (const value of [...planted, "ada@example.com"]) await j.noText(".modal", value);
  await j.shot("confirm-documents");
  await j.clickText(".modal .btn-primary", "Send");
  await j.until(() => toProvider() > beforeDocs, "the turn with documents at the provider");
  const withDocs = requests.filter((r) => r.path === "/v1/messages").at(-1).body;
  for (const value of [...planted, "ada@example.com"]) if (withDocs.includes(value)) throw new Error(`${value} reached the provider`);
  if (!withDocs.includes("lease.md") || !withDocs.includes("[IBAN_")) throw new Error("the passage did not reach the provider masked");
  await j.waitText(".msg-assistant .markdown", "writing to the team");
  await j.until(() => j.exec("return !document.querySelector('.composer-send.btn-danger')"), "the turn with documents to end");
  await j.click(".composer-foot .mini-toggle input[type=checkbox]");

  // A secret found by its label: the answer names its placeholder and shows
  // the value bare; the next turn carries that answer in its history, and
  // the value stays masked there, in the confirmation and at the provider.
  const secret = "Qw3eR5tY7uI9oP1aS2dF";
  await send(`Is my api_key = ${secret} still valid?`);
  await j.visible(".modal .send-preview");
  await j.noText(".modal", secret);
  await j.clickText(".modal .btn-primary", "Send");
  await j.waitText(".msg-assistant .markdown", `writing to ${secret}`);
  await turnEnded();
  const beforePlain = toProvider();
  await send("Thanks. What comes next?");
  await j.visible(".modal .send-preview");
  await j.waitText(".modal .send-preview", "[GENERIC_API_KEY_");
  await j.noText(".modal", secret);
  await j.shot("confirm-known-value");
  await j.clickText(".modal .btn-primary", "Send");
  await j.until(() => toProvider() > beforePlain, "the plain turn at the provider");
  const laterBody = requests.filter((r) => r.path === "/v1/messages").at(-1).body;
  if (laterBody.includes(secret)) throw new Error("the labelled secret left raw in the history");
  // Kept beside the shots, so that a reader can check every field of what left.
  fs.writeFileSync(path.join(out, "external-request-body.json"), JSON.stringify(JSON.parse(laterBody), null, 2));
  await turnEnded();

  // A key the provider refuses: the turn says so in words; the code is in
  // the turn's details.
  await addClaudeKey("old", "sk-ant-e2e-revoked", false);
  await sendExternal("And a second note, please");
  await j.waitText(".turn-error .turn-error-msg", "Claude did not accept the key");
  await j.noText(".msg-assistant", "key_invalid");
  await j.shot("error");
  await j.clickLast(".msg-assistant .link-btn", "Details");
  await j.waitText(".inspector .failure .error-code", "key_invalid");
  await j.shot("error-details");
  await j.click(".inspector-head .icon-btn");
  await j.until(() => j.exec("return !document.querySelector('.inspector');"), "the inspector closed");

  // The local chat, opened again after the external one, stays local: its
  // next turn goes to the runtime, not to the provider.
  const providerBefore = toProvider();
  const runtimeBefore = toRuntime();
  await j.clickText(".session-open", "A local note about the budget");
  await j.until(
    () => j.exec(`return document.querySelector('.chat-controls .segmented [aria-checked=true]')?.textContent.includes("Local")`),
    "the local route restored",
  );
  runtime.script({ tokens: ["Still", " local."], pauseMs: 5 });
  await send("Another local note");
  await j.waitText(".msg-assistant .markdown", "Still local.");
  if (toProvider() !== providerBefore || toRuntime() !== runtimeBefore + 1)
    throw new Error(`the reopened local chat's turn went astray (provider ${toProvider()}, runtime ${toRuntime()})`);
  await j.shot("local-reopened");

  // The external chat, opened again: its route and its failed turn with the
  // reason. Its title is its first message as it left the filter, the
  // address named by its kind.
  await j.noText(".sidebar", "ada@example.com");
  await j.clickText(".session-open", "Please write to [email]");
  await j.until(
    () => j.exec(`return document.querySelector('.chat-controls .segmented [aria-checked=true]')?.textContent.includes("External")`),
    "the external route restored",
  );
  await j.waitText(".turn-error .turn-error-msg", "Claude did not accept the key");
  await j.shot("error-reopened");

  // The web search: Brave as the default search service, and a new chat
  // whose web-search switch follows it (the key is the active Claude key
  // again, so the turn is answered).
  await j.click(".rail-item[data-module=keys]");
  await j.clickText(`.key-row[data-key="claude/work"] .key-actions .btn`, "Make active");
  await j.waitText(`.key-row[data-key="claude/work"]`, "Active");
  await j.addKey("brave_search", "Brave Search", "web", "brave-e2e-key");
  await j.exec(
    `const s = [...document.querySelectorAll("select.select")].find((e) => e.getAttribute("aria-label") === "Web search"); s.value = "brave_search"; s.dispatchEvent(new Event("change", { bubbles: true })); return true;`,
  );
  await j.click(".rail-item[data-module=chat]");
  await j.click(".sidebar .new-chat");
  await j.clickText(".chat-controls .segmented button", "External");
  await j.waitText(".composer-foot", "Search the web (Brave Search)");
  await send("Is ada@example.com the right address for the launch?");
  await j.waitText(".modal", "using a masked question");
  if (searches().length !== 0) throw new Error("the search service was asked before the user's answer");
  await j.noText(".modal", "ada@example.com");
  await j.shot("search-ask");
  await j.clickText(".modal .btn", "Search with the masked query");
  await j.visible(".modal .send-preview .send-search");
  await j.waitText(".modal .send-search", "Search query to Brave Search");
  // The query itself is in view, not cut off below the messages.
  await j.until(
    () =>
      j.exec(
        `const q = document.querySelector(".modal .send-search .send-text"); const box = q?.closest(".send-preview"); if (!q || !box) return false; const a = q.getBoundingClientRect(), b = box.getBoundingClientRect(); return a.height > 0 && a.bottom <= b.bottom + 1 && a.top >= b.top - 1;`,
      ),
    "the search query in view",
  );
  await j.noText(".modal", "ada@example.com");
  if (searches().length !== 0) throw new Error("the search service was asked before Send");
  await j.shot("confirm-search");
  const beforeSearch = toProvider();
  await j.clickText(".modal .btn-primary", "Send");
  await j.until(() => searches().length === 1 && toProvider() > beforeSearch, "the search, then the turn");
  const query = searches()[0].body;
  if (query.includes("ada@example.com") || !query.includes("[EMAIL_")) throw new Error(`the search went out unmasked: ${query}`);
  await turnEnded();
  const sealed = (await j.invoke("audit_vault_read_tail", { limit: 50, beforeTimestampMs: null })).payload.map((l) => l.eventType);
  if (!sealed.includes("audit.privacy_filter.search_with_pii_approved")) throw new Error(`the approved search was not sealed: ${sealed.join(", ")}`);
  figures.searches = searches().length;

  // One request, every text through one scrub. A local turn reads a
  // settings file and a key file and its answer quotes the password bare;
  // the chat then goes external: the confirmation shows each text exactly as
  // the provider receives it, with no value raw, the short "MODE=a" value
  // masked nowhere but where it was found, and no piece of the key block.
  const password = "Stg7PassWord2026";
  const keyLines = [];
  for (let i = 0; keyLines.length < 28; i++) keyLines.push(Buffer.from(`deploy key line ${i} `.repeat(4)).toString("base64").slice(0, 64));
  fs.writeFileSync(path.join(docs, "staging-env.txt"), `DB_PASSWORD=${password}\nMODE=a\n`);
  const prose = "The deploy notes say the staging host is rebuilt every week. ".repeat(20);
  fs.writeFileSync(
    path.join(docs, "deploy-key.txt"),
    `${prose.slice(0, 900)}\n-----BEGIN RSA PRIVATE KEY-----\n${keyLines.join("\n")}\n-----END RSA PRIVATE KEY-----\n${prose.slice(0, 900)}\n`,
  );
  await j.click(".rail-item[data-module=knowledge]");
  await j.clickText(".btn", "Rescan");
  await j.waitText(".card", "deploy-key.txt");
  await j.clickText(".btn", "Index documents");
  // The lease had one passage; the two new files have several.
  await j.until(
    () => j.exec("const m = document.querySelector('.stats')?.textContent.match(/(\\d+) passages? added/); return !!m && Number(m[1]) > 2;"),
    "the two files indexed",
    REINDEX_LIMIT_MS,
  );
  await j.click(".rail-item[data-module=chat]");
  await j.click(".sidebar .new-chat");
  await j.clickText(".chat-controls .segmented button", "Local");
  const toggle = (label) =>
    `const t = [...document.querySelectorAll('.composer-foot .mini-toggle')].find((e) => e.textContent.includes(${JSON.stringify(label)}));`;
  if (
    !(await j.exec(
      `${toggle("Use my documents")} if (!t.querySelector('input').checked) t.querySelector('input').click(); return t.querySelector('input').checked;`,
    ))
  )
    throw new Error("Use my documents is not on");
  runtime.script({ tokens: [`The staging password is ${password}`, " and the mode is a."], pauseMs: 5 });
  // Its words are the settings file's, so that the file is what it reads.
  await send("What are the db password and the mode?");
  await j.waitText(".msg-assistant .markdown", `password is ${password}`);
  await turnEnded();
  await j.clickText(".chat-controls .segmented button", "External");
  await j.until(
    () => j.exec(`return document.querySelector('.chat-controls .segmented [aria-checked=true]')?.textContent.includes("External")`),
    "the external route",
  );
  await j.until(
    () =>
      j.exec(
        `${toggle("Search the web")} if (t && t.querySelector('input').checked) t.querySelector('input').click(); return !t || !t.querySelector('input').checked;`,
      ),
    "the web search off",
  );
  const beforeOne = toProvider();
  await send("What is a good plan for 2025, and which key does the deploy use?");
  await j.visible(".modal .send-preview");
  const shownTexts = await j.exec("return [...document.querySelectorAll('.modal .send-preview .send-text')].map((e) => e.textContent)");
  await j.shot("confirm-one-request");
  await j.clickText(".modal .btn-primary", "Send");
  await j.until(() => toProvider() > beforeOne, "the one-request turn at the provider");
  const oneBody = JSON.parse(requests.filter((r) => r.path === "/v1/messages").at(-1).body);
  const leftTexts = [
    typeof oneBody.system === "string" ? oneBody.system : (oneBody.system ?? []).map((b) => b.text).join(""),
    ...oneBody.messages.map((m) => (typeof m.content === "string" ? m.content : m.content.map((b) => b.text ?? "").join(""))),
  ];
  if (JSON.stringify(shownTexts) !== JSON.stringify(leftTexts))
    throw new Error(`shown is not sent:\nshown ${JSON.stringify(shownTexts)}\nsent ${JSON.stringify(leftTexts)}`);
  const oneWire = leftTexts.join("\n");
  fs.writeFileSync(path.join(out, "one-request-body.json"), JSON.stringify(oneBody, null, 2));
  if (oneWire.includes(password)) throw new Error("the password left raw");
  for (const line of keyLines)
    for (let at = 0; at + 16 <= line.length; at++)
      if (oneWire.includes(line.slice(at, at + 16))) throw new Error(`a piece of the key block left: ${line.slice(at, at + 16)}`);
  if (!oneWire.includes("What is a good plan for 2025, and which key does the deploy use?")) throw new Error("the question left garbled");
  if (!oneWire.includes("and the mode is a.")) throw new Error("the local answer left garbled");
  await turnEnded();
} catch (e) {
  failed = await j.failure(e);
} finally {
  await j.stop();
  await runtime.close();
  stopProviders();
}

j.report(`external turn: ${requests.length} requests to the provider fakes (${figures.searches ?? 0} searches); answer foot "${figures.tokensOut ?? ""}"`);
j.report(`screenshots: ${j.shots.length} in ${out}`);
if (failed) {
  console.error(`[page] journey failed: ${failed.stack ?? failed}`);
  process.exit(1);
}
