// The self-update in the real window, against a release service fake over
// HTTPS (a certificate made for the test, trusted through the test-only
// switch), with the program in an installed form whose plugin settings trust
// a key made here: check, download with progress, install beside the
// running version, then restart through the shutdown view into the new
// version, whose stand-in program leaves a mark. The package is signed with
// Debian's minisign.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import path from "node:path";
import { FakeRuntime } from "./fake-runtime.mjs";
import { firstRun, Journey, journeyArgs } from "./harness.mjs";

const { binary, out } = journeyArgs("binary", "out");

const work = fs.mkdtempSync(path.join((await import("node:os")).tmpdir(), "ormalux-release-"));
const run = (cmd, argv, opts = {}) => execFileSync(cmd, argv, { cwd: work, stdio: ["ignore", "pipe", "pipe"], ...opts });

// The release service: its certificate, its signing key, and one release
// whose package is big enough to report progress more than once.
run("openssl", [
  "req",
  "-x509",
  "-newkey",
  "rsa:2048",
  "-nodes",
  "-days",
  "1",
  "-subj",
  "/CN=127.0.0.1",
  "-addext",
  "subjectAltName=IP:127.0.0.1",
  "-keyout",
  "key.pem",
  "-out",
  "cert.pem",
]);
run("minisign", ["-G", "-W", "-p", "release.pub", "-s", "release.key"]);
const NEW_VERSION = "1.0.2";
const program = '#!/bin/sh\n# The new version\'s stand-in: it marks that it was started, and by whom.\necho "$@" > "$(dirname "$0")/started-with"\n';
fs.mkdirSync(path.join(work, "pkg", "assets"), { recursive: true });
fs.writeFileSync(path.join(work, "pkg", "ormalux"), program, { mode: 0o755 });
fs.writeFileSync(path.join(work, "pkg", "assets", "filler.txt"), Buffer.alloc(3 * 1024 * 1024, "release notes and assets "));
run("tar", ["--format=ustar", "--owner=0", "--group=0", "--mtime=@0", "-cf", "package.tar", "-C", "pkg", "ormalux", "assets"]);
// The signed comment names the version the bytes are released as.
run("minisign", ["-S", "-W", "-s", "release.key", "-m", "package.tar", "-t", `ormalux ${NEW_VERSION} linux-x86_64`]);
const signature = fs.readFileSync(path.join(work, "package.tar.minisig")).toString("base64");
const packageBytes = fs.readFileSync(path.join(work, "package.tar"));

const requests = [];
let serviceDown = true;
const server = https.createServer({ key: fs.readFileSync(path.join(work, "key.pem")), cert: fs.readFileSync(path.join(work, "cert.pem")) }, (req, res) => {
  requests.push(req.url);
  if (req.url === "/latest.json" && serviceDown) {
    // The service gone: the connection drops without an answer.
    req.socket.destroy();
  } else if (req.url === "/latest.json") {
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(
      JSON.stringify({
        version: NEW_VERSION,
        notes: "Faster start-up and a clearer model store.",
        pub_date: "2026-12-01T00:00:00Z",
        platforms: { "linux-x86_64": { url: `${base}/package.tar`, signature } },
      }),
    );
  } else if (req.url === "/package.tar") {
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": packageBytes.length });
    // In pieces, so that the page sees the download move.
    let at = 0;
    const step = () => {
      if (at >= packageBytes.length) return res.end();
      res.write(packageBytes.subarray(at, at + 512 * 1024));
      at += 512 * 1024;
      setTimeout(step, 80); // pace: the download moves slowly enough for progress to show
    };
    step();
  } else {
    res.writeHead(404);
    res.end();
  }
});
const base = await new Promise((r) => server.listen(0, "127.0.0.1", () => r(`https://127.0.0.1:${server.address().port}`)));

// The installed form: the program in versions/1.0.1, with the plugin
// settings that trust the test's release key, and `current` pointing at it.
const root = path.join(work, "opt");
const installed = path.join(root, "versions", "1.0.1");
fs.mkdirSync(path.join(installed, "config"), { recursive: true });
// The program is a launcher in front of its window program, which it finds
// beside itself.
for (const program of [binary, `${binary}-window`]) {
  fs.copyFileSync(program, path.join(installed, path.basename(program)));
  fs.chmodSync(path.join(installed, path.basename(program)), 0o755);
}
const vec = path.join(path.dirname(binary), "vec0.so");
if (fs.existsSync(vec)) fs.copyFileSync(vec, path.join(installed, "vec0.so"));
const pubkey = fs.readFileSync(path.join(work, "release.pub")).toString("base64");
fs.writeFileSync(path.join(installed, "config", "plugins.json"), JSON.stringify({ updater: { pubkey } }));
fs.symlinkSync("versions/1.0.1", path.join(root, "current"));

const runtime = new FakeRuntime();
const runtimeUrl = await runtime.listen();
const j = new Journey({
  binary: path.join(root, "current", path.basename(binary)),
  out,
  name: "update",
  endpoints: { runtime: runtimeUrl, update_endpoint: `${base}/latest.json` },
  extraArgs: [`--test-update-ca=${path.join(work, "cert.pem")}`],
});
let failed = null;
const progressSeen = new Set();

try {
  await j.start();
  await firstRun(j);
  await j.click(".rail-item[data-module=settings]");
  // The service cannot be reached: the check says so in words, with Try again.
  await j.clickText(".btn", "Check for updates");
  await j.waitText(".card .error-line", "Could not check for updates");
  await j.waitText(".card .error-line", "could not be reached");
  await j.shot("update-offline-dark");
  await j.theme("light");
  await j.shot("update-offline-light");
  await j.theme("dark");
  serviceDown = false;
  await j.clickText(".btn", "Try again");
  await j.waitText(".update-info", `Version ${NEW_VERSION} is available`);
  await j.waitText(".update-info", "Faster start-up");
  // The card lies low on the page: the button the check led to is in view.
  const inView = await j.exec(`const b = [...document.querySelectorAll(".card .btn")].find((e) => e.textContent.includes("Download"));
    const r = b.getBoundingClientRect(), page = document.querySelector(".page").getBoundingClientRect();
    return r.top >= page.top && r.bottom <= page.bottom;`);
  if (!inView) throw new Error("the Download button lies below the window");
  await j.shot("update-available");
  // Every value the progress bar takes is kept as the page shows it.
  await j.exec(`window.__progressSeen = [];
    new MutationObserver(() => {
      const bar = document.querySelector(".card [role=progressbar]");
      const v = bar?.getAttribute("aria-valuenow");
      if (v && window.__progressSeen.at(-1) !== v) window.__progressSeen.push(v);
    }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["aria-valuenow"] });
    return true;`);
  await j.clickText(".btn", "Download");
  await j.waitText(".btn", "Install");
  for (const v of await j.exec("return window.__progressSeen")) progressSeen.add(v);
  if (![...progressSeen].some((v) => Number(v) > 0 && Number(v) < 100)) throw new Error(`the download showed no progress (${[...progressSeen].join(", ")})`);
  await j.clickText(".btn", "Install");
  await j.waitText(".btn", "Restart now");
  if (fs.readlinkSync(path.join(root, "current")) !== `versions/${NEW_VERSION}`) throw new Error("current does not point at the new version");
  if (!fs.existsSync(path.join(root, "versions", "1.0.1"))) throw new Error("the old version is gone");
  await j.shot("update-installed");

  // Restart: the shutdown view runs, then the new version starts.
  await j.clickText(".btn", "Restart now");
  await j.visible(".shutdown-box");
  await j.shot("update-restarting");
  const code = await j.within(j.exited, "still running");
  const mark = path.join(root, "versions", NEW_VERSION, "started-with");
  if (!fs.existsSync(mark)) throw new Error(`the new version was not started (the program: ${code})`);
  if (!fs.readFileSync(mark, "utf8").includes("--test-control")) throw new Error("the new version did not get the program's arguments");
  if (requests.filter((u) => u === "/package.tar").length !== 1) throw new Error(`the package was fetched ${requests.length} times`);
} catch (e) {
  failed = await j.failure(e);
} finally {
  await j.stop();
  await runtime.close();
  server.close();
  fs.rmSync(work, { recursive: true, force: true });
}

j.report(`update: ${requests.join(" ")}; progress seen at ${[...new Set([...progressSeen].map((v) => Math.round(Number(v))))].map((v) => `${v}%`).join(", ")}`);
j.report(`screenshots: ${j.shots.length} in ${out}`);
if (failed) {
  console.error(`[page] journey failed: ${failed.stack ?? failed}`);
  process.exit(1);
}
