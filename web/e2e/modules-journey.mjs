// The modules of the workbench in the real window: every module in both
// themes, then the journeys whose commands the core has: the audit chain
// verified, tampered on disk and verified again (the banner naming the
// changed record), a tooltip that goes at its click, the legal viewer, a corpus
// created on the runtime's installed embedding model (its dimension as the
// runtime gives it), filled with a Word document and a PDF, re-indexed and
// queried; a corpus on a model not installed, whose error offers Install;
// and provider keys added and checked.
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { FakeRuntime } from "./fake-runtime.mjs";
import { makeDocx, makePdf } from "./fixtures.mjs";
import { firstRun, Journey, journeyArgs, REINDEX_LIMIT_MS } from "./harness.mjs";

const { binary, out } = journeyArgs("binary", "out");

const runtime = new FakeRuntime();
const runtimeUrl = await runtime.listen();
// The provider's key check: the one good key is accepted, any other refused.
const GOOD_KEY = "sk-ant-test-good-0001";
const provider = http.createServer((req, res) => {
  const ok = req.url === "/v1/models" && req.headers["x-api-key"] === GOOD_KEY;
  res.writeHead(ok ? 200 : 401, { "Content-Type": "application/json" });
  res.end(ok ? '{"data":[]}' : '{"type":"error","error":{"type":"authentication_error"}}');
});
const providerUrl = await new Promise((r) => provider.listen(0, "127.0.0.1", () => r(`http://127.0.0.1:${provider.address().port}`)));
const j = new Journey({ binary, out, name: "modules", endpoints: { runtime: runtimeUrl, anthropic_root: providerUrl } });
const MODULES = ["chat", "personas", "models", "knowledge", "privacy", "keys", "audit", "settings"];
const notes = [];
let failed = null;

// What a module's page shows once the core has answered what it asked on
// opening; until then nothing on it may still say it is loading.
const READY = {
  chat: ".composer-input",
  personas: ".grid-cards",
  models: ".runtime-row, .runtime-down",
  knowledge: ".split, .empty",
  privacy: ".bypass",
  keys: ".grid-cards.wide",
  audit: ".banner",
  settings: "input.range",
};
const LOADING = ["Loading…", "กำลังโหลด…"];

async function open(module) {
  await j.click(`.rail-item[data-module=${module}]`);
  await j.until(
    () =>
      j.exec(
        `const main = document.querySelector("main.module");
         return !!document.querySelector(args[0]) && !!main.querySelector(args[1]) && !args[2].some((w) => main.textContent.includes(w));`,
        `.rail-item.is-active[data-module=${module}]`,
        READY[module],
        LOADING,
      ),
    `the ${module} page`,
  );
}

// Each of `modules` as it stands, shot in both themes; `label` says how.
async function shotEach(label, modules = MODULES) {
  for (const m of modules) {
    await open(m);
    await j.shot(`${m}-${label}-dark`);
    await j.theme("light");
    await j.shot(`${m}-${label}-light`);
    await j.theme("dark");
  }
}

// The text size the settings offer ("md", "xl", …), as chosen there.
const fontSize = (v) =>
  j.exec(
    `const s = [...document.querySelectorAll("select")].find((x) => [...x.options].some((o) => o.value === "xl")); s.value = args[0]; s.dispatchEvent(new Event("change", { bubbles: true })); return true;`,
    v,
  );

try {
  await j.start();
  await firstRun(j);

  // A real Shift+Tab on the window's first control goes round to its last,
  // and a real Tab there back to the first: the focus never leaves for a
  // stop that shows nothing.
  const ends = () =>
    j.exec(`const stops = [...document.querySelectorAll("a[href], button, input, select, textarea, [tabindex]")].filter(
        (e) => e.tabIndex >= 0 && !e.disabled && !e.closest("[hidden], [inert]") && e.getClientRects().length > 0);
      return [stops[0], stops.at(-1)].map((e) => e.getAttribute("aria-label") || e.textContent.trim().slice(0, 40));`);
  const [firstStop, lastStop] = await ends();
  await j.exec(
    `[...document.querySelectorAll("button, input")].find((e) => (e.getAttribute("aria-label") || e.textContent.trim().slice(0, 40)) === args[0]).focus(); return true;`,
    firstStop,
  );
  await j.press("shift+Tab");
  const wrapped = await j.focused();
  await j.press("Tab");
  const unwrapped = await j.focused();
  if (!wrapped.endsWith(lastStop) || !unwrapped.endsWith(firstStop))
    throw new Error(`Shift+Tab on the first control went to ${wrapped}, Tab back to ${unwrapped} (first ${firstStop}, last ${lastStop})`);
  // The screenshots show the page, not where the keys left the focus.
  await j.exec("document.activeElement?.blur(); return true;");

  // The models folder under the home the shell names (the journey's own), as "~/…".
  await open("models");
  await j.waitText(".card-head", "free in ~/.ollama/models");

  for (const m of MODULES) {
    await open(m);
    await j.shot(`${m}-dark`);
    await j.theme("light");
    await j.shot(`${m}-light`);
    await j.theme("dark");
  }
  // The smallest window the product supports and a common large screen.
  const [w0, h0] = await j.exec("return [window.innerWidth, window.innerHeight];");
  for (const [w, h] of [
    [960, 640],
    [1920, 1080],
  ]) {
    await j.size(w, h);
    await shotEach(`${w}x${h}`);
  }
  await j.size(w0, h0);

  // The themes the settings offer, as the user picks them; back to the
  // first. The window's frame follows with the page's own background: the
  // light one in System on this light desktop, each palette's otherwise.
  await open("settings");
  const frames = [];
  for (const [label, palette, frame] of [
    ["Obsidian", "obsidian", "#050506"],
    ["System", "light", "#f3f4f7"],
    ["High contrast", "high_contrast", "#000000"],
    ["Cold chrome", "dark", "#0e1014"],
  ]) {
    await j.clickText(".segmented[role=radiogroup] button", label);
    await j.until(() => j.exec("return document.documentElement.dataset.theme === args[0];", palette), `the ${palette} palette`);
    const shown = await j
      .until(async () => ((await j.frameColour()) === frame ? frame : false), `the frame in ${frame} for ${label}`)
      .catch(async (e) => {
        throw new Error(`${e.message}: the frame is ${await j.frameColour()}`);
      });
    frames.push(`${label} ${shown}`);
    if (palette !== "dark") await j.shot(`settings-${palette}`);
  }
  j.report(`window frame per theme: ${frames.join(", ")}`);
  // A select's list is the engine's own menu: in the dark theme it is dark too.
  const windows = async () =>
    (await j.onDisplay("xdotool", "search", "--onlyvisible", "--pid", String(j.child.pid)).catch(() => "")).split("\n").filter(Boolean).length;
  const shownBefore = await windows();
  const font = await j.mouseClick(".card select");
  await j.until(async () => (await windows()) > shownBefore, "the font list open");
  await j.settled();
  const dark = (c) => [1, 3, 5].reduce((sum, i) => sum + parseInt(c.slice(i, i + 2), 16), 0) < 3 * 0x60;
  const listed = await j.pixel(Math.round(font.x + 6), Math.round(font.y + font.height * 2.2), "root");
  await j.press("Escape", { inFrame: true });
  if (!dark(listed)) throw new Error(`the font list is drawn in ${listed} on a dark page`);
  j.report(`the font list in the dark theme: ${listed}`);

  // Audit: intact, then a line changed on disk, then the banner.
  await open("audit");
  await j.waitText(".banner", "intact");
  const day = new Date().toISOString().slice(0, 10);
  const chain = path.join(j.dataDir, "vault", "hot", `audit-chain-${day}.jsonl`);
  const records = () =>
    fs
      .readFileSync(chain, "utf8")
      .split("\n")
      .filter((l) => l.trim()).length;
  // The check shows that it ran, over how many records.
  const before = records();
  await j.clickText(".page-actions .btn", "Verify");
  await j.waitText(".banner .banner-when", "Checked just now");
  const counted = Number(
    (await j.exec("return document.querySelector('.banner .banner-when').textContent")).match(/· ([\d,]+) records/)?.[1].replace(/,/g, ""),
  );
  if (!(counted >= before && counted <= records())) throw new Error(`the check counted ${counted} records, the chain holds ${before}–${records()}`);
  // Events read as sentences, their identifiers beneath.
  await j.waitText(".audit-table .audit-sentence", "The local profile was created");
  await j.waitText(".audit-table .audit-id", "audit.profile.created");
  await j.shot("audit-sentences-dark");
  await j.theme("light");
  await j.shot("audit-sentences-light");
  await j.theme("dark");
  const lines = fs.readFileSync(chain, "utf8").split("\n");
  const k = Math.max(0, Math.floor((lines.length - 1) / 2));
  lines[k] = lines[k].replace(/"eventType":"([^"]*)"/, '"eventType":"$1.changed"');
  fs.writeFileSync(chain, lines.join("\n"));
  await j.clickText(".page-actions .btn", "Verify");
  await j.waitText(".banner-bad", "does not verify");
  // The banner names the changed line, counted from the day's first, and its row says so.
  await j.waitText(".banner-bad .banner-break", `record ${k + 1} of`);
  await j.waitText(".audit-table tr.is-broken", "fails here");
  await j.waitText(".banner-bad .banner-break", "changed after it was sealed");
  await j.shot("audit-tampered");
  await j.theme("light");
  await j.shot("audit-tampered-light");
  await j.theme("dark");

  // A tooltip shows while the pointer rests and goes at the click; nothing
  // clickable carries the window's own tooltip, which would stay.
  const native = await j.exec("return document.querySelectorAll('.icon-btn[title], .rail-item[title]').length");
  if (native !== 0) throw new Error(`${native} controls still carry the window's tooltip`);
  const hover = (type) =>
    j.exec("document.querySelector('.rail-item[data-module=models]').dispatchEvent(new PointerEvent(args[0], { bubbles: true })); return true;", type);
  await hover("pointerover");
  await j.visible(".tip");
  await j.waitText(".tip", "Models");
  await j.shot("tooltip-dark");
  await j.theme("light");
  await j.shot("tooltip-light");
  await j.theme("dark");
  await hover("pointerdown");
  if (!(await j.exec("return document.querySelector('.tip').hidden"))) throw new Error("the tooltip stayed after its click");

  // Knowledge: a corpus with a document, re-indexed and queried.
  if (await j.has("rag_list_corpora")) {
    // The runtime's embedding model gives vectors of a length no catalogue
    // entry has: the collection must be made with the runtime's figure.
    runtime.embedDim = 512;
    await open("knowledge");
    await j.clickText(".page-actions .btn", "New collection");
    await j.type(".modal input.input", "Contracts");
    await j.waitText(".modal select[name=embedModel] option", "nomic-embed-text · 512 dimensions");
    const chosen = await j.exec("const s = document.querySelector('.modal select[name=embedModel]'); return s.options[s.selectedIndex].textContent;");
    if (chosen !== "nomic-embed-text · 512 dimensions") throw new Error(`the installed model is not the first choice: ${chosen}`);
    await j.waitText(".modal select[name=embedModel] option", "all-minilm · 384 dimensions · not installed");
    await j.shot("knowledge-create-dark");
    await j.theme("light");
    await j.shot("knowledge-create-light");
    await j.theme("dark");
    await j.clickText(".modal .btn-primary", "Create");
    await j.waitText(".side-list", "Contracts");
    const list = (await j.invoke("rag_list_corpora")).payload;
    const id = list.find((c) => JSON.parse(c.metaRaw).title === "Contracts").id;
    const docs = path.join(j.dataDir, "corpora", id, "docs");
    fs.mkdirSync(docs, { recursive: true });
    // A Word document and a PDF, as the user would drop them in the folder.
    makeDocx(path.join(docs, "lease.docx"), ["The lease of the harbour office ends in March 2027.", "Rent is paid monthly in advance."]);
    makePdf(path.join(docs, "insurance.pdf"), ["The insurance policy of the warehouse renews every October.", "Claims go to the broker."]);
    fs.writeFileSync(path.join(docs, "notes.md"), "# Team notes\n\nThe summer party is planned for July.\n");
    await j.clickText(".btn", "Rescan");
    await j.waitText(".card", "lease.docx");
    await j.waitText(".card", "insurance.pdf");
    await j.clickText(".btn", "Index documents");
    await j.waitText(".stats", " added", REINDEX_LIMIT_MS);
    await j.waitText(".card", "Indexed");
    // Every file was read: no per-file error, nothing left unindexed.
    if (await j.exec("return document.querySelectorAll('.stats .warnings li').length"))
      throw new Error(`a document was not read: ${await j.exec("return document.querySelector('.stats .warnings').textContent")}`);
    await j.until(() => j.exec("return ![...document.querySelectorAll('.badge')].some((b) => b.textContent === 'Not indexed')"), "every document indexed");
    for (const [question, doc, answer] of [
      ["When does the lease of the harbour office end?", "lease.docx", "March 2027"],
      ["When does the warehouse insurance policy renew?", "insurance.pdf", "October"],
    ]) {
      await j.type(".card form input.input", question);
      await j.clickText(".card form .btn", "Search");
      await j.until(
        () =>
          j.exec(
            `const first = document.querySelector(".hits > *"); return !!first && first.textContent.includes(args[0]) && first.textContent.includes(args[1]);`,
            doc,
            answer,
          ),
        `${doc} as the first hit`,
      );
      await j.shot(`knowledge-query-${doc.split(".")[1]}`);
    }

    // The documents folder by its path, with a copy button beside Open folder.
    await j.waitText(".folder-path code", `corpora/${id}/docs`);
    // Used in chat: the answer lists the documents its passages came from.
    await j.click(".card .mini-toggle input[type=checkbox]");
    await open("chat");
    await j.click(".sidebar .new-chat");
    runtime.script({ tokens: ["The lease ", "ends in March 2027."], pauseMs: 5 });
    await j.type(".composer-input", "When does the lease of the harbour office end?");
    await j.key(".composer-input", "Enter");
    await j.waitText(".msg-assistant .sources", "lease.docx");
    await j.shot("chat-sources");
    await open("knowledge");
    await j.clickText(".side-item", "Contracts");

    // A collection on a model the runtime does not have: the error says so
    // in words and offers Install, which pulls it; indexing then works.
    await j.clickText(".page-actions .btn", "New collection");
    await j.type(".modal input.input", "Minutes");
    await j.waitText(".modal select[name=embedModel] option", "not installed");
    await j.exec(
      "const s = document.querySelector('.modal select[name=embedModel]'); s.value = 'all-minilm'; s.dispatchEvent(new Event('change', { bubbles: true })); return true;",
    );
    await j.clickText(".modal .btn-primary", "Create");
    await j.clickText(".side-item", "Minutes");
    const minutes = (await j.invoke("rag_list_corpora")).payload.find((c) => JSON.parse(c.metaRaw).title === "Minutes").id;
    const minutesDocs = path.join(j.dataDir, "corpora", minutes, "docs");
    fs.mkdirSync(minutesDocs, { recursive: true });
    fs.writeFileSync(path.join(minutesDocs, "board.md"), "# Board\n\nThe board meets every second Tuesday.\n");
    runtime.embedDim = 384;
    await j.clickText(".btn", "Index documents");
    await j.waitText(".rag-error", "all-minilm is not installed");
    await j.noText(".rag-error", "ollama pull");
    await j.shot("knowledge-not-installed");
    await j.clickText(".rag-error .btn", "Install all-minilm");
    await j.until(() => j.exec("return !document.querySelector('.rag-error')"), "the install to finish");
    if (!runtime.pulls.includes("all-minilm")) throw new Error(`the install pulled ${JSON.stringify(runtime.pulls)}`);
    await j.clickText(".btn", "Index documents");
    await j.waitText(".stats", " added", REINDEX_LIMIT_MS);
    runtime.embedDim = 512;
  } else {
    notes.push("knowledge: skipped, the retrieval commands are not on main");
  }
  // A persona saved with only its name and its answering prompt: the empty
  // description goes as empty text, and a missing name is marked inline.
  await open("personas");
  await j.clickText(".page-actions .btn", "New persona");
  await j.clickText(".modal .btn-primary", "Save");
  await j.waitText(".modal .field-error", "Required");
  await j.shot("persona-required");
  await j.type(".modal input[name=displayName]", "Reviewer");
  await j.type(".modal textarea[name=prompt-answerer]", "Review the text for clarity.");
  await j.clickText(".modal .btn-primary", "Save");
  await j.until(() => j.exec("return !document.querySelector('.modal')"), "the persona editor to close");
  await j.waitText(".page", "Reviewer");
  if (await j.exec("return !!document.querySelector('.notice-error, .notice.is-error, [data-tone=error]')"))
    throw new Error("saving the persona raised an error notice");
  await j.noText(".app", "invalid args");
  await j.shot("persona-saved");

  // Provider keys: a good key is checked as working, a wrong one as rejected.
  if (await j.has("provider_key_set")) {
    await open("keys");
    for (const [name, secret, word] of [
      ["work", GOOD_KEY, "Works"],
      ["old", "sk-ant-wrong", "Rejected by the provider"],
    ]) {
      await j.exec(
        `const card = [...document.querySelectorAll(".card")].find((c) => c.querySelector(".card-head h3")?.textContent === "Claude"); card.querySelector(".card-head .btn").click(); return true;`,
      );
      await j.type(".modal input[name=keyName]", name);
      await j.type(".modal input[name=secret]", secret);
      await j.clickText(".modal .btn-primary", "Add key");
      await j.visible(`.key-row[data-key="claude/${name}"]`);
      await j.click(`.key-row[data-key="claude/${name}"] .key-actions .btn`);
      await j.waitText(`.key-row[data-key="claude/${name}"]`, word);
    }
    await j.noText(".page", GOOD_KEY);
    await j.shot("keys-validated");
    // The Add key dialog by keyboard: Enter on its button opens it on the
    // name field, Escape closes it, and the button has the focus again.
    await j.exec(
      `[...document.querySelectorAll(".card")].find((c) => c.querySelector(".card-head h3")?.textContent === "Claude").querySelector(".card-head .btn").focus(); return true;`,
    );
    const opener = await j.focused();
    await j.press("Return");
    await j.until(() => j.exec("return document.activeElement?.getAttribute('name') === 'keyName'"), "the Add key dialog on its name field");
    await j.press("Escape");
    await j.until(() => j.exec("return !document.querySelector('.modal')"), "Escape to close the Add key dialog");
    if ((await j.focused()) !== opener) throw new Error(`closing Add key put the focus on ${await j.focused()}, not ${opener}`);
  } else {
    notes.push("provider keys: skipped, the key commands are not on main");
  }
  // The largest text (150 %): the module labels and the chat header still fit.
  const textScale = (n) =>
    j.exec(
      `const r = document.querySelector("input.range[type=range]"); Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(r, String(args[0])); r.dispatchEvent(new Event("change", { bubbles: true })); return true;`,
      n,
    );
  await open("settings");
  await textScale(150);
  await open("chat");
  const overflow = await j.exec(`const over = (e) => e.scrollWidth > e.clientWidth + 1;
    return [...document.querySelectorAll(".rail-label")].filter((l) => over(l) || l.scrollHeight > l.clientHeight + 1).map((l) => l.textContent)
      .concat(over(document.querySelector(".chat-head")) ? ["the chat header"] : []);`);
  if (overflow.length) throw new Error(`cut at 150 % text: ${overflow.join(", ")}`);
  for (const m of ["chat", "models", "audit"]) {
    await open(m);
    await j.shot(`${m}-150-dark`);
    await j.theme("light");
    await j.shot(`${m}-150-light`);
    await j.theme("dark");
  }
  // And with Extra large in the smallest window, every module.
  await open("settings");
  await fontSize("xl");
  await j.size(960, 640);
  await shotEach("960x640-xl-150");
  await j.size(w0, h0);
  await open("settings");
  await fontSize("md");
  await textScale(100);

  // Thai: the module bar's labels fit (wrapped, not cut), the audit's day
  // list and its rows in one calendar (the Buddhist era).
  await open("settings");
  await j.exec(
    `const s = [...document.querySelectorAll("select")].find((x) => [...x.options].some((o) => o.value === "th")); s.value = "th"; s.dispatchEvent(new Event("change", { bubbles: true })); return true;`,
  );
  await j.waitText(".rail", "แชต");
  const cut = await j.exec(
    "return [...document.querySelectorAll('.rail-label')].filter((l) => l.scrollWidth > l.clientWidth + 1 || l.scrollHeight > l.clientHeight + 1).map((l) => l.textContent)",
  );
  if (cut.length) throw new Error(`module labels cut in Thai: ${cut.join(", ")}`);
  await open("audit");
  const thaiYear = String(new Date().getUTCFullYear() + 543);
  await j.waitText(".side-list .side-item", thaiYear);
  await j.noText(".side-list", new Date().toISOString().slice(0, 10));
  await j.waitText(".audit-table td.nowrap", thaiYear);
  await j.waitText(".audit-table .audit-sentence", "สร้างโปรไฟล์ในเครื่อง");
  await j.shot("audit-thai-dark");
  await j.theme("light");
  await j.shot("audit-thai-light");
  await j.theme("dark");
  await open("chat");
  await j.shot("chat-thai");
  // Thai at 150 % with Extra large in the smallest window: the answer's
  // buttons keep their words whole, the sidebar's tabs stay in their boxes.
  await open("settings");
  await textScale(150);
  await fontSize("xl");
  await j.size(960, 640);
  await open("chat");
  await j.visible(".msg-foot .link-btn");
  const broken =
    await j.exec(`const lines = (e) => Math.max(0, ...[...e.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => { const r = document.createRange(); r.selectNodeContents(n); return new Set([...r.getClientRects()].filter((x) => x.width > 0).map((x) => Math.round(x.top))).size; }));
    return [...document.querySelectorAll(".msg-foot .link-btn")].filter((b) => lines(b) > 1).map((b) => b.textContent)
      .concat([...document.querySelectorAll(".sidebar .segmented button")].filter((b) => b.scrollWidth > b.clientWidth + 1).map((b) => "tab " + b.textContent));`);
  if (broken.length) throw new Error(`broken or spilling in Thai at 150 % with Extra large, 960×640: ${broken.join(", ")}`);
  await j.shot("chat-thai-960x640-xl-150-dark");
  await j.theme("light");
  await j.shot("chat-thai-960x640-xl-150-light");
  await j.theme("dark");
  await shotEach(
    "thai-960x640-xl-150",
    MODULES.filter((m) => m !== "chat"),
  );
  await j.size(w0, h0);
  await open("settings");
  await fontSize("md");
  await textScale(100);
  await open("settings");
  await j.exec(
    `const s = [...document.querySelectorAll("select")].find((x) => [...x.options].some((o) => o.value === "th")); s.value = "en"; s.dispatchEvent(new Event("change", { bubbles: true })); return true;`,
  );
  await j.waitText(".rail", "Chat");

  // The legal viewer: the document shows (how long it took is reported), its text on screen,
  // read-only, without the PDF viewer's drawing and writing tools (the
  // screenshots show both). The viewer's message says what text it shows.
  await open("settings");
  await j.exec(`window.__documentShown = null;
    window.addEventListener("message", (e) => { if (typeof e.data?.documentShown === "string") window.__documentShown = e.data.documentShown; });
    return true;`);
  await j.clickText(".legal-links .link", "Terms");
  const opened = Date.now();
  await j.visible(".legal-frame");
  await j.until(
    () => j.exec("return !document.querySelector('.legal-loading') && document.querySelector('.legal-box').getAttribute('aria-busy') === 'false'"),
    "the document shown",
  );
  const shownText = await j.until(() => j.exec("return window.__documentShown"), "the document's text");
  if (!shownText.includes("Terms of Service")) throw new Error(`the viewer shows ${JSON.stringify(shownText)}`);
  j.report(`legal document shown ${Date.now() - opened} ms after the click`);
  // The notices still standing from the keys lie under the dialog: each of
  // its buttons is what a click there meets.
  const covered = await j.exec(
    `return [...document.querySelectorAll(".modal button")].filter((b) => {
       const r = b.getBoundingClientRect();
       return r.width > 0 && document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)?.closest("button") !== b;
     }).map((b) => b.getAttribute("aria-label") || b.textContent.trim());`,
  );
  if (covered.length) throw new Error(`something lies over the dialog's buttons: ${JSON.stringify(covered)}`);
  await j.shot("legal-viewer-dark");
  await j.theme("light");
  await j.shot("legal-viewer-light");
  await j.theme("dark");
  await j.key(".modal", "Escape");
  await j.until(() => j.exec("return !document.querySelector('.modal')"), "the legal viewer closed");

  // The dialog holds the keyboard, with keys pressed as a user presses them:
  // opened from its link with Enter, Tab and Shift+Tab go round its close
  // button (named Close for a screen reader), the document's frame and its
  // Close; what lies behind is out of reach; Escape
  // pressed inside the document closes it, and the link has the focus again.
  await j.exec(`[...document.querySelectorAll(".legal-links .link")].find((l) => l.textContent.includes("Terms")).focus(); return true;`);
  await j.press("Return");
  await j.until(() => j.exec("return document.querySelector('.legal-box')?.getAttribute('aria-busy') === 'false'"), "the document shown again");
  if (!(await j.exec("return !!document.querySelector('.legal-links')?.closest('[inert]')")))
    throw new Error("the settings behind the legal viewer can still be reached");
  const ring = [];
  for (const k of ["Tab", "shift+Tab", "shift+Tab"]) {
    await j.press(k);
    ring.push(`${k} → ${await j.focused()}`);
  }
  const expected = ["Tab → button Close", "shift+Tab → button Close", "shift+Tab → iframe Terms of service"];
  if (JSON.stringify(ring) !== JSON.stringify(expected)) throw new Error(`the legal viewer's keys: ${JSON.stringify(ring)}, not ${JSON.stringify(expected)}`);
  await j.press("Escape", { inFrame: true });
  await j.until(() => j.exec("return !document.querySelector('.modal')"), "Escape in the document to close the viewer");
  const back = await j.until(() => j.focused().then((f) => f !== "body" && f), "the focus back");
  if (!back.includes("Terms")) throw new Error(`closing the legal viewer put the focus on ${back}`);
  j.report(`legal viewer: ${ring.join(", ")}, Escape in the document → closed, focus on ${back}`);

  // The lock: the card says Locked, not Signed out or Signed in.
  await j.click(".rail-item[aria-label='Lock Ormalux']");
  await j.waitText(".lock-state", "Locked");
  await j.noText(".app", "Signed in");
  // Nor what the session did: its notices went with it.
  if (await j.exec("return document.querySelectorAll('.notice').length")) throw new Error("the lock screen shows the session's notices");
  await j.shot("locked-dark");
  await j.theme("light");
  await j.shot("locked-light");
  await j.theme("dark");

  for (const cmd of ["ai_runtime_pull_model", "export_vault_zip", "external_chat_start"]) {
    if (!(await j.has(cmd))) notes.push(`${cmd}: not on main yet, its journey waits for it`);
  }
} catch (e) {
  failed = await j.failure(e);
} finally {
  await j.stop();
  await runtime.close();
  provider.close();
}

for (const n of notes) j.report(`${n}`);
j.report(`screenshots: ${j.shots.length} in ${out}`);
if (failed) {
  console.error(`[page] journey failed: ${failed.stack ?? failed}`);
  process.exit(1);
}
