// The vault exports in the real window: the month ZIP saved where the user
// picks it, unpacked and checked with `sha256sum -c` against its own
// manifest; today's PDF checked with qpdf and pdftotext; a cancelled save
// dialog says nothing; each success notice has Show in folder.
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { FakeRuntime } from "./fake-runtime.mjs";
import { firstRun, Journey, journeyArgs } from "./harness.mjs";

const { binary, out } = journeyArgs("binary", "out");

const runtime = new FakeRuntime();
const runtimeUrl = await runtime.listen();
const j = new Journey({ binary, out, name: "exports", endpoints: { runtime: runtimeUrl } });
const notes = [];
let failed = null;

try {
  await j.start();
  await firstRun(j);
  await j.click(".rail-item[data-module=audit]");
  await j.waitText(".banner", "intact");
  const picked = path.join(j.home, "picked");
  fs.mkdirSync(picked);

  // Cancelled: nothing is written and nothing is said. The save after it
  // takes the next answer, so once that one's notice shows, the cancelled
  // export has ended: its only notice and file are the save's.
  await j.dialog(null);
  await j.clickText(".btn", "Month as ZIP");

  // The month ZIP, checked by sha256sum against its own manifest.
  const zip = path.join(picked, "vault-month.zip");
  await j.dialog(zip);
  await j.clickText(".btn", "Month as ZIP");
  await j.waitText(".notices", "Exported");
  const said = await j.exec(`return [...document.querySelectorAll(".notice")].filter((n) => n.textContent.includes("xport")).map((n) => n.className);`);
  if (said.length !== 1 || !said[0].includes("notice-success")) throw new Error(`the cancelled export said something: ${said.join(" / ")}`);
  const written = fs.readdirSync(picked);
  if (written.length !== 1 || written[0] !== "vault-month.zip") throw new Error(`the cancelled export wrote a file: ${written.join(", ")}`);
  // Every finished export has a way to its file.
  await j.waitText(".notice-success .link-btn", "Show in folder");
  await j.shot("export-zip");
  const unpacked = path.join(j.home, "unpacked");
  fs.mkdirSync(unpacked);
  execFileSync("unzip", ["-q", zip, "-d", unpacked]);
  const checked = execFileSync("sha256sum", ["-c", "manifest.sha256.txt"], { cwd: unpacked, encoding: "utf8" });
  const lines = checked.trim().split("\n");
  if (!lines.length || lines.some((l) => !l.endsWith(": OK"))) throw new Error(`sha256sum -c: ${checked}`);
  const whole = crypto.createHash("sha256").update(fs.readFileSync(zip)).digest("hex");
  await j.waitText(".notices", whole.slice(0, 12));
  notes.push(`month ZIP: sha256sum -c accepts ${lines.length} files`);

  // Today's PDF: a document qpdf accepts, whose text holds the day's seals.
  const pdf = path.join(picked, "audit-today.pdf");
  await j.dialog(pdf);
  await j.clickText(".btn", "Today as PDF");
  await j.until(() => fs.existsSync(pdf), "today's PDF");
  await j.waitText(".notices", pdf);
  execFileSync("qpdf", ["--check", pdf], { stdio: "ignore" });
  const text = execFileSync("pdftotext", [pdf, "-"], { encoding: "utf8" });
  if (!text.includes("audit.consent")) throw new Error("today's PDF does not list the consent seal");
  await j.theme("light");
  await j.shot("export-pdf-light");
} catch (e) {
  failed = await j.failure(e);
} finally {
  await j.stop();
  await runtime.close();
}

for (const n of notes) j.report(`${n}`);
j.report(`screenshots: ${j.shots.length} in ${out}`);
if (failed) {
  console.error(`[page] journey failed: ${failed.stack ?? failed}`);
  process.exit(1);
}
