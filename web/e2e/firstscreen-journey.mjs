// The first screen comes from the page's HTML, before the page's script is
// read: the welcome on a first start, the sign-in after a profile is made.
// Each is painted from its template again once the page's script has
// attached, and the two screenshots are compared pixel for pixel; the
// sign-in then takes the password by real keys.
import { FakeRuntime } from "./fake-runtime.mjs";
import { differing, firstRun, Journey, journeyArgs } from "./harness.mjs";

const { binary, out } = journeyArgs("binary", "out");

const runtime = new FakeRuntime();
const j = new Journey({ binary, out, name: "firstscreen", endpoints: { runtime: await runtime.listen() } });

// The page's script has attached: its first frame after the state is read.
const attached = () => j.until(() => j.exec("return performance.getEntriesByName('ormalux:interactive').length > 0"), "the page's script to attach");

// The start's marks: the first screen was painted from the HTML before the
// page's script had read the state.
async function paintedFromHtml(what) {
  const marks = await j.exec(
    "const at = (n) => performance.getEntriesByName(n)[0]?.startTime ?? null; return { first: at('ormalux:first-screen'), state: at('ormalux:state-read'), paint: at('first-contentful-paint') };",
  );
  if (marks.first === null || marks.state === null || marks.first >= marks.state)
    throw new Error(`${what} was not painted from the HTML before the page's script read the state: ${JSON.stringify(marks)}`);
  j.report(
    `${what}: in the document from the HTML at ${marks.first.toFixed(0)} ms, first contentful paint at ${marks.paint?.toFixed(0) ?? "(none)"} ms, the state read by the script at ${marks.state.toFixed(0)} ms`,
  );
}

// The screen as the page's script shows it, then as the HTML's own script
// paints it from its template (run again over the attached page, which is
// put back after), compared whole. A blinking caret is not the screen's.
async function sameAsAttached(label) {
  await j.exec("document.documentElement.style.caretColor = 'transparent'; return true;");
  const view = await j.exec("return [0, 0, innerWidth, innerHeight];");
  const page = await j.shot(`${label}-attached`);
  await j.exec(`const app = document.getElementById("app");
    window.attachedScreen = { nodes: [...app.childNodes], focus: document.activeElement };
    const again = document.createElement("script");
    again.src = document.querySelector("script[src*='first-screen']").src + "?again";
    await new Promise((done, fail) => { again.onload = done; again.onerror = fail; document.body.append(again); });
    return true;`);
  const html = await j.shot(`${label}-from-html`);
  await j.exec(`document.getElementById("app").replaceChildren(...window.attachedScreen.nodes);
    window.attachedScreen.focus?.focus();
    return true;`);
  const n = await differing(page, html, view);
  j.report(`${label}: pixels that differ between the screen from the HTML and the page's own: ${n}`);
  if (n !== 0) throw new Error(`the ${label} painted from the HTML differs from the page's own in ${n} pixels`);
}

let failed = null;
try {
  await j.start();
  await attached();
  await j.visible(".language-option");
  await paintedFromHtml("the welcome");
  await sameAsAttached("welcome");

  await firstRun(j);
  await j.restart();
  await attached();
  await j.visible("input[name=password]");
  await paintedFromHtml("the sign-in");
  await j.waitText(".onboard-card h1", "Ada Lovelace");
  await sameAsAttached("sign-in");
  // The password field has the keyboard once the script has attached.
  await j.until(() => j.exec("return document.activeElement?.matches('input[name=password]') ?? false"), "the password field to take the keyboard");
  await j.typeKeys("correct horse battery");
  await j.press("Return");
  await j.visible(".workbench");

  // Typed by real keys from the moment the painted sign-in shows: what went
  // into the painted field before the page's script attached is kept, and
  // the rest follows it into the page's own field.
  await j.restart({ attached: false });
  await j.visible("input[name=password]");
  const earlyFrom = await j.exec("return performance.getEntriesByName('ormalux:interactive').length === 0");
  await j.typeKeys("correct horse battery");
  await attached();
  await j.until(
    () =>
      j.exec(
        "return document.querySelector('input[name=password]')?.value === args[0] && !document.querySelector('.btn-primary[type=submit]').disabled",
        "correct horse battery",
      ),
    "the early password in the page's own field",
  );
  j.report(`the sign-in: typing began ${earlyFrom ? "before" : "after"} the page's script attached; every key was kept`);
  await j.press("Return");
  await j.visible(".workbench");
} catch (e) {
  failed = await j.failure(e);
} finally {
  await j.stop();
  await runtime.close();
}
if (failed) {
  console.error(`[page] journey failed: ${failed.stack ?? failed}`);
  process.exit(1);
}
