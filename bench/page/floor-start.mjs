// The floor of a window's start: the floor program (a plain WebKitGTK window
// with a page of one line, bench/page/floor) started in a fresh home on a
// display of its own, from its process start to its page's first contentful
// paint.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { startXvfb, startedAtMs } from "../../web/e2e/harness.mjs";

// Milliseconds from the floor program's start (`binary`) to its first
// contentful paint.
export async function floorStart(binary) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "ormalux-bench-floor-"));
  const xvfb = await startXvfb("2200x1300");
  const env = { ...process.env, DISPLAY: xvfb.display, HOME: home, XDG_CACHE_HOME: path.join(home, "cache"), XDG_DATA_HOME: path.join(home, "data"), XDG_RUNTIME_DIR: home, GDK_BACKEND: "x11", WEBKIT_DISABLE_DMABUF_RENDERER: "1", NO_AT_BRIDGE: "1" };
  const child = spawn(binary, [], { env, stdio: ["ignore", "pipe", "inherit"] });
  try {
    const frame = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("the floor window painted nothing in 60 s")), 60000);
      readline.createInterface({ input: child.stdout }).once("line", (line) => (clearTimeout(timer), resolve(Number(line))));
      child.on("exit", () => reject(new Error("the floor window exited")));
    });
    const stat = fs.readFileSync(`/proc/${child.pid}/stat`, "utf8");
    const ticks = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[19]);
    return { ms: frame - startedAtMs(ticks), stages: [] };
  } finally {
    child.kill("SIGTERM");
    await new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.on("exit", r)));
    xvfb.child.kill();
    fs.rmSync(home, { recursive: true, force: true });
  }
}
