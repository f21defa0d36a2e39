// Where the keyboard's focus goes, read after each real key press: the
// workbench's shortcuts do nothing behind an open dialog, the focus never
// drops to the page's body when a version is stepped or a chat renamed or
// deleted, and the send confirmation's list of what leaves is reached by Tab
// and scrolled by keys.
import { FakeRuntime } from "./fake-runtime.mjs";
import { firstRun, Journey, journeyArgs } from "./harness.mjs";
import { startProviders } from "./providers-fake.mjs";

const { binary, providers, out } = journeyArgs("binary", "providers", "out");

const GOOD_KEY = "sk-ant-e2e-good-0001";
const { roots, stop: stopProviders } = await startProviders(providers, GOOD_KEY);
const runtime = new FakeRuntime();
const runtimeUrl = await runtime.listen();
const j = new Journey({
  binary,
  out,
  name: "focus",
  endpoints: { runtime: runtimeUrl, anthropic_root: roots.anthropic_root, brave_root: roots.brave_root },
});
let failed = null;
const proven = [];

// What the workbench shows behind a dialog: its module, its chat, the draft
// and whether the chats' filter has the keyboard.
const behind = () =>
  j.exec(`return JSON.stringify({
    module: document.querySelector(".rail-item.is-active")?.dataset.module ?? null,
    chat: document.querySelector(".session.is-active")?.dataset.session ?? null,
    draft: document.querySelector(".composer-input")?.value ?? null,
    filter: document.activeElement?.classList.contains("search-input") ?? false,
  });`);

// Ctrl+N and Ctrl+K inside the open dialog: it stays, with `field` (a
// selector in it) still holding `value` and the keyboard, and nothing behind it moves.
async function shortcutsHeld(field, value, what) {
  const before = await behind();
  for (const key of ["ctrl+n", "ctrl+k"]) {
    await j.press(key);
    await j.settled();
    const now = await j.exec(
      `const e = document.querySelector(args[0]);
      return { open: !!document.querySelector('[aria-modal="true"]'), value: e?.value ?? e?.textContent.length ?? null, focused: document.activeElement === e };`,
      field,
    );
    if (!now.open || now.value !== value || !now.focused) throw new Error(`${key} in ${what} left ${JSON.stringify(now)}`);
    const after = await behind();
    if (after !== before) throw new Error(`${key} in ${what} changed what lies behind it: ${before} → ${after}`);
  }
}

// The focus is on `wanted` (a test of `e`) once the page has moved it; never the body.
async function focusOn(wanted, what) {
  await j
    .until(() => j.exec(`const e = document.activeElement; return e !== document.body && !!e && (${wanted});`), what)
    .catch(async (e) => {
      throw new Error(`${e.message} (the focus is on ${await j.focused()})`);
    });
}

// A local chat with one question asked by keys from a new chat (Ctrl+N).
async function askLocally(question, answer) {
  runtime.script({ tokens: [answer], pauseMs: 5 });
  await j.press("ctrl+n");
  await focusOn(`e.matches(".composer-input")`, "the composer after Ctrl+N");
  await j.typeKeys(question);
  await j.press("Return");
  await j.waitText(".msg-assistant .markdown", answer);
  await j.until(() => j.exec("return !document.querySelector('.composer-send.btn-danger')"), "the turn to end");
}

try {
  await j.start();
  await firstRun(j);

  // 1. A dialog holds the keyboard: the Add key dialog under Keys.
  await j.reach(`e.matches(".rail-item[data-module=keys]")`, "Keys in the rail");
  await j.press("Return");
  await j.reach(`e.matches(".card-head .btn") && e.closest(".card")?.querySelector(".card-head h3")?.textContent === "Claude"`, "Add key of Claude");
  await j.press("Return");
  await j.visible(".modal input[name=keyName]");
  await j.reach(`e.matches(".modal input[name=keyName]")`, "the key's name");
  await j.typeKeys("work");
  await shortcutsHeld(".modal input[name=keyName]", "work", "the Add key dialog");
  await j.shot("add-key-after-shortcuts");
  await j.reach(`e.matches(".modal input[name=secret]")`, "the key's secret");
  await j.typeKeys(GOOD_KEY);
  await j.reach(`e.matches(".modal .btn-primary") && e.textContent.includes("Add key")`, "Add key in the dialog");
  await j.press("Return");
  await j.waitText(`.key-row[data-key="claude/work"]`, "Active");
  proven.push("Ctrl+N and Ctrl+K in the Add key dialog: it stays open with its typed name focused, the Keys module behind it unchanged");

  // 2a. Versions: previous and next keep the focus on the pressed control,
  // or on the other one where the pressed one becomes disabled.
  await j.reach(`e.matches(".rail-item[data-module=chat]")`, "Chat in the rail");
  await j.press("Return");
  await askLocally("Tell me about tides", "The moon pulls.");
  for (const answer of ["The sun pulls too.", "Both pull."]) {
    runtime.script({ tokens: [answer], pauseMs: 5 });
    await j.reach(`e.matches(".msg-assistant .link-btn") && e.textContent.includes("Regenerate")`, "Regenerate");
    await j.press("Return");
    await j.waitText(".msg-assistant .markdown", answer);
    await j.until(() => j.exec("return !document.querySelector('.composer-send.btn-danger')"), "the turn to end");
  }
  await j.waitText(".versions-at", "3 / 3");
  const step = (s) => `e.matches(".versions [data-step=${s}]")`;
  await j.reach(step("previous"), "Previous version");
  for (const [at, focus] of [
    ["2 / 3", "previous"],
    ["1 / 3", "next"],
    ["2 / 3", "next"],
    ["3 / 3", "previous"],
  ]) {
    const pressed = await j.exec("return document.activeElement?.dataset.step");
    await j.press("Return");
    await j.waitText(".versions-at", at);
    await focusOn(step(focus), `the focus on ${focus} after ${pressed} showed ${at}`);
    await j.shot(`versions-${at.replace(" / ", "-of-")}`);
  }
  proven.push("Previous and Next version by Enter: the focus stays on the pressed step, and moves to the other at the first and the last");

  // 2b. Renaming a chat gives the focus back to its row, by Enter and by Escape.
  await askLocally("Plan the garden", "Roses first.");
  await askLocally("Pack for the trip", "Socks first.");
  const rows = await j.exec(`return [...document.querySelectorAll(".session-list .session")].map((e) => e.dataset.session);`);
  if (rows.length !== 3) throw new Error(`three chats were asked, the list shows ${rows.length}`);
  const middle = rows[1];
  const row = `[data-session="${middle}"]`;
  const openRename = async () => {
    await j.reach(`e.matches('${row} .session-more')`, "the middle chat's menu");
    await j.press("Return");
    await focusOn(`e.matches('${row} [role=menuitem]') && e.textContent.includes("Rename")`, "Rename, first in the menu");
    await j.press("Return");
    await focusOn(`e.matches('${row} .session-rename input')`, "the title's field");
  };
  await openRename();
  await j.typeKeys("Garden plans");
  await j.press("Return");
  await focusOn(`e.matches('${row} .session-open')`, "the renamed row after Enter");
  await j.waitText(`${row} .session-title`, "Garden plans");
  await j.shot("renamed-by-enter");
  await openRename();
  await j.typeKeys("Not this");
  await j.press("Escape");
  await focusOn(`e.matches('${row} .session-open')`, "the renamed row after Escape");
  await j.waitText(`${row} .session-title`, "Garden plans");
  await j.shot("rename-escaped");
  proven.push("renaming a chat: Enter saves and Escape drops the new title, and either gives the focus back to its row");

  // 2c. Deleting a chat moves the focus to the next one in the list as it
  // stands (the renamed chat is the newest now, at its top).
  const order = await j.exec(`return [...document.querySelectorAll(".session-list .session")].map((e) => e.dataset.session);`);
  const next = order[order.indexOf(middle) + 1];
  await j.reach(`e.matches('${row} .session-more')`, "the middle chat's menu");
  await j.press("Return");
  await focusOn(`e.matches('${row} [role=menuitem]')`, "the menu");
  await j.press("End");
  await focusOn(`e.matches('${row} [role=menuitem]') && e.textContent.includes("Delete")`, "Delete, last in the menu");
  await j.press("Return");
  await j.visible(".modal");
  await j.reach(`e.matches(".modal .modal-foot .btn") && e.textContent.includes("Delete")`, "Delete in the confirmation");
  await j.press("Return");
  await j.until(() => j.exec("return !document.querySelector(args[0])", row), "the deleted chat gone from the list");
  await focusOn(`e.matches('[data-session="${next}"] .session-open')`, "the next chat after the deleted one");
  await j.shot("deleted-focus-next");
  proven.push("deleting a chat: the focus goes to the next chat's row");

  // 3. The send confirmation of a long external turn: its list of what
  // leaves is reached by Tab and scrolled by keys; the shortcuts do nothing
  // behind it.
  await j.press("ctrl+n");
  await focusOn(`e.matches(".composer-input")`, "the composer after Ctrl+N");
  await j.reach(`e.matches(".chat-controls .segmented button") && e.textContent.includes("External")`, "the external route");
  await j.press("space");
  await j.until(
    () => j.exec(`return document.querySelector('.chat-controls .segmented [aria-checked=true]')?.textContent.includes("External")`),
    "the external route chosen",
  );
  // The long question is set at once; what matters is the key that sends it.
  const paragraph = "The launch plan covers the venue, the guests, the press and the timetable in every detail. ";
  const question = Array.from({ length: 12 }, (_, i) => `Part ${i + 1}. ${paragraph.repeat(4)}`).join("\n\n");
  await j.type(".composer-input", question);
  await j.press("Return");
  await j.visible(".modal .send-preview");
  const preview = ".modal .send-preview[aria-label]";
  // Tab alone, from the control the dialog gave the focus to.
  let tabs = 0;
  while (!(await j.exec("return document.activeElement === document.querySelector(args[0])", preview))) {
    if (++tabs > 20) throw new Error(`20 presses of Tab did not reach the list of what leaves (the focus is on ${await j.focused()})`);
    await j.press("Tab");
  }
  await shortcutsHeld(preview, await j.exec("return document.querySelector(args[0]).textContent.length", preview), "the send confirmation");
  const scroll = () => j.exec("const e = document.querySelector(args[0]); return [e.scrollTop, e.scrollHeight - e.clientHeight];", preview);
  const [top, bottom] = await scroll();
  if (top !== 0 || bottom < 200) throw new Error(`the list of what leaves does not scroll: at ${top} of ${bottom}`);
  const moves = [];
  let last = 0;
  for (const [key, reached] of [
    ["Down", (y) => y > last],
    ["Page_Down", (y) => y > last],
    ["End", (y) => y >= bottom - 1],
    ["Home", (y) => y === 0],
  ]) {
    await j.press(key);
    // A scroll by keys may glide: done when it has come and two polls agree.
    let seen = null;
    const y = await j.until(async () => {
      const [now] = await scroll();
      const still = now === seen;
      seen = now;
      return reached(now) && still ? String(now) : false;
    }, `${key} to scroll the list of what leaves`);
    last = Number(y);
    moves.push(`${key} ${y}`);
    await j.shot(`preview-${key.toLowerCase()}`);
  }
  await focusOn(`e.matches('${preview}')`, "the list of what leaves still focused");
  proven.push("Ctrl+N and Ctrl+K in the send confirmation: it stays open, the draft and the chat behind it unchanged");
  proven.push(`the send confirmation's list of what leaves: reached by ${tabs} presses of Tab, scrolled by keys (scrollTop ${moves.join(", ")} of ${bottom})`);
  await j.press("Escape");
  await j.until(() => j.exec("return !document.querySelector('.modal')"), "the confirmation closed");
  await j.shot("confirmation-cancelled");
} catch (e) {
  failed = await j.failure(e);
} finally {
  await j.stop();
  await runtime.close();
  stopProviders();
}

if (!failed) for (const line of proven) j.report(`focus: ${line}`);
if (failed) {
  console.error(`[page] journey failed: ${failed.stack ?? failed}`);
  process.exit(1);
}
