// From the first start to a first external answer with the keyboard alone,
// as a user without a mouse goes: real X key events (Tab, Shift+Tab, Enter,
// Space and typed text) on the journey's own display, never a click. The
// language, the consent's boxes, the profile, a Claude key under Keys, the
// external route, the question, its confirmation, and the answer. The keys
// it took are counted; typed characters apart from the keys that move and act.
import { FakeRuntime } from "./fake-runtime.mjs";
import { Journey, journeyArgs } from "./harness.mjs";
import { startProviders } from "./providers-fake.mjs";

const { binary, providers, out } = journeyArgs("binary", "providers", "out");

const GOOD_KEY = "sk-ant-e2e-good-0001";
const { roots, requests, stop: stopProviders } = await startProviders(providers, GOOD_KEY);
const runtime = new FakeRuntime();
const runtimeUrl = await runtime.listen();
const j = new Journey({
  binary,
  out,
  name: "keyboard",
  endpoints: { runtime: runtimeUrl, anthropic_root: roots.anthropic_root, brave_root: roots.brave_root },
});
let typed = 0;
let failed = null;
// The keys each stage took, besides typed characters.
const stages = [];
let counted = 0;
function stage(name) {
  stages.push(`${name} ${j.keysPressed - counted}`);
  counted = j.keysPressed;
}

try {
  await j.start();
  await j.visible(".language-option");
  await j.reach(`e.matches(".language-option") && e.textContent.includes("English")`, "English");
  await j.press("Return");

  await j.visible(".consent-list");
  const boxes = await j.exec("return document.querySelectorAll('.consent-list input[type=checkbox]').length");
  for (let i = 1; i <= boxes; i++) {
    await j.reach(`e === document.querySelectorAll(".consent-list input[type=checkbox]")[${i - 1}]`, `consent box ${i}`);
    await j.press("space");
    await j.until(() => j.exec(`return document.querySelectorAll(".consent-list input[type=checkbox]")[${i - 1}].checked`), `consent box ${i} ticked`);
  }
  await j.reach(`e.matches(".onboard-card .btn-primary") && !e.disabled`, "Accept");
  await j.press("Return");

  for (const [name, value] of [
    ["displayName", "Ada Lovelace"],
    ["password", "correct horse battery"],
    ["repeat", "correct horse battery"],
  ]) {
    await j.reach(`e.matches("input[name=${name}]")`, `the ${name} field`);
    typed += await j.typeKeys(value);
  }
  await j.press("Return");
  await j.visible(".workbench");
  await j.waitText(".statusbar", "ready");
  stage("first run");

  await j.reach(`e.matches(".rail-item[data-module=keys]")`, "Keys in the rail");
  await j.press("Return");
  await j.reach(`e.matches(".card-head .btn") && e.closest(".card")?.querySelector(".card-head h3")?.textContent === "Claude"`, "Add key of Claude");
  await j.press("Return");
  await j.visible(".modal input[name=keyName]");
  await j.reach(`e.matches(".modal input[name=keyName]")`, "the key's name");
  typed += await j.typeKeys("work");
  await j.reach(`e.matches(".modal input[name=secret]")`, "the key's secret");
  typed += await j.typeKeys(GOOD_KEY);
  await j.reach(`e.matches(".modal .btn-primary") && e.textContent.includes("Add key")`, "Add key in the dialog");
  await j.press("Return");
  await j.waitText(`.key-row[data-key="claude/work"]`, "Active");
  stage("Claude key");

  await j.reach(`e.matches(".rail-item[data-module=chat]")`, "Chat in the rail");
  await j.press("Return");
  await j.reach(`e.matches(".chat-controls .segmented button") && e.textContent.includes("External")`, "the external route");
  await j.press("space");
  await j.until(
    () => j.exec(`return document.querySelector('.chat-controls .segmented [aria-checked=true]')?.textContent.includes("External")`),
    "the external route chosen",
  );
  await j.reach(`e.matches(".composer-input")`, "the question's field");
  typed += await j.typeKeys("Please plan the launch");
  await j.press("Return");
  await j.visible(".modal .send-preview");
  await j.reach(`e.matches(".modal .btn-primary") && e.textContent.includes("Send")`, "Send in the confirmation");
  await j.press("Return");
  await j.waitText(".msg-assistant .markdown", "shorten it if you like");
  stage("question and answer");
  if (!requests.some((r) => r.path === "/v1/messages")) throw new Error("the answer showed, but no turn reached the provider");
  await j.until(() => j.exec("return !document.querySelector('.composer-send.btn-danger')"), "the turn to end");
  await j.shot("first-answer");
} catch (e) {
  failed = await j.failure(e);
} finally {
  await j.stop();
  await runtime.close();
  stopProviders();
}

if (!failed)
  j.report(
    `keys from first start to a first external answer: ${j.keysPressed} (Tab, Shift+Tab, Enter, Space), besides ${typed} typed characters; by stage: ${stages.join(", ")}`,
  );
if (failed) {
  console.error(`[page] journey failed: ${failed.stack ?? failed}`);
  process.exit(1);
}
