// The model store in the real window: a model pulled from the runtime fake
// with its progress shown, then a second, slow pull cancelled half way; the
// first is installed, the second is not and shows no error.
import { FakeRuntime } from "./fake-runtime.mjs";
import { firstRun, Journey, journeyArgs } from "./harness.mjs";

const { binary, out } = journeyArgs("binary", "out");

const runtime = new FakeRuntime();
const runtimeUrl = await runtime.listen();
const j = new Journey({ binary, out, name: "store", endpoints: { runtime: runtimeUrl } });
let failed = null;

const row = (id) => `.table tr[data-model=${id}]`;

try {
  await j.start();
  await firstRun(j);
  await j.click(".rail-item[data-module=models]");
  await j.visible(row("qwen2_5_7b"));

  // The first pull runs to its end: the model is installed.
  await j.clickText(`${row("qwen2_5_7b")} .btn`, "Install");
  await j.waitText(".notices", "Qwen 2.5 7B is installed");
  await j.waitText(row("qwen2_5_7b"), "Delete");
  if (!runtime.models.some((m) => m.name === "qwen2.5:7b")) throw new Error("the runtime did not get the pull");

  // A dialog's backdrop leaves the title bar: the window's buttons are what
  // a click there meets, so its × closes the window the first time.
  await j.clickText(`${row("qwen2_5_7b")} .btn`, "Delete");
  await j.visible(".modal");
  const met = await j.exec(
    `return [...document.querySelectorAll(".window-button")].map((b) => {
       const r = b.getBoundingClientRect();
       return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)?.closest(".window-button") === b;
     });`,
  );
  if (met.some((m) => !m)) throw new Error(`a dialog's backdrop covers the window's buttons: ${JSON.stringify(met)}`);
  await j.clickText(".modal .btn", "Cancel");
  await j.until(() => j.exec("return !document.querySelector('.modal')"), "the dialog to close");

  // The second one is cancelled while it downloads. Its row keeps its
  // height all the while: the row below stays under the pointer.
  const height = () => j.exec("return document.querySelector(args[0]).getBoundingClientRect().height;", row("mistral_7b"));
  const heights = [await height()];
  await j.clickText(`${row("mistral_7b")} .btn`, "Install");
  await j.until(
    () =>
      j.exec(
        `const bar = document.querySelector(args[0] + " [role=progressbar]"); return !!bar && Number(bar.getAttribute("aria-valuenow")) > 0;`,
        row("mistral_7b"),
      ),
    "the second pull's progress",
  );
  await j.waitText(row("mistral_7b"), "/s");
  heights.push(await height());
  await j.shot("pull-running");
  await j.clickText(`${row("mistral_7b")} .btn`, "Cancel");
  await j.waitText(row("mistral_7b"), "Install");
  heights.push(await height());
  if (heights.some((h) => Math.abs(h - heights[0]) > 0.5)) throw new Error(`the row's height moved while it downloaded: ${heights.join(" → ")} px`);
  await j.noText(row("mistral_7b"), "Something went wrong");
  if (await j.exec(`return !!document.querySelector(args[0] + " .error-line")`, row("mistral_7b"))) throw new Error("a cancelled pull shows an error");
  if (runtime.models.some((m) => m.name === "mistral:7b")) throw new Error("the cancelled model was installed");
  await j.shot("pull-cancelled");
  await j.theme("light");
  await j.shot("pull-cancelled-light");
} catch (e) {
  failed = await j.failure(e);
} finally {
  await j.stop();
  await runtime.close();
}

j.report(`model store: pulls seen by the runtime: ${runtime.pulls.join(", ")}`);
j.report(`screenshots: ${j.shots.length} in ${out}`);
if (failed) {
  console.error(`[page] journey failed: ${failed.stack ?? failed}`);
  process.exit(1);
}
