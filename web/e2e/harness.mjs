// What every journey needs: its own Xvfb, a throwaway home, the fakes'
// endpoints file, the real program driven through its test-only control
// channel (page scripts and snapshots over standard input and output),
// screenshots and the process figures (start-up time, memory).
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

export function args() {
  const out = {};
  for (const a of process.argv.slice(2)) {
    const m = /^--([^=]+)=(.*)$/.exec(a);
    if (m) out[m[1]] = m[2];
  }
  return out;
}

// The arguments a journey cannot start without: a missing one ends it with
// its usage, before any Xvfb or fake is started.
export function journeyArgs(...required) {
  const given = args();
  if (required.some((name) => !given[name])) {
    const usage = required.map((name) => `--${name}=${name === "out" ? "DIR" : "PATH"}`).join(" ");
    console.error(`usage: ${path.basename(process.argv[1])} ${usage}`);
    process.exit(2);
  }
  return given;
}

export async function startXvfb(size) {
  const child = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${size}x24`, "-nolisten", "tcp"], { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  const display = await new Promise((resolve, reject) => {
    let text = "";
    child.stdio[3].on("data", (d) => {
      text += d.toString();
      if (text.includes("\n")) resolve(`:${text.trim()}`);
    });
    child.on("exit", () => reject(new Error("Xvfb did not start")));
  });
  return { child, display };
}

// A journey waits for what the page will show within one generous limit for
// the whole journey (below ctest's own), the last resort.
export const JOURNEY_LIMIT_MS = 1_500_000;
// A step waits at most this long for what it waits for, unless it names a
// longer bound (a re-index, a window's first start on a loaded machine): a
// page that never shows it fails the step, with what it waited for and a
// screenshot, long before the journey's whole limit.
export const STEP_LIMIT_MS = 60_000;
// A window's first start builds its web process's caches and fonts.
const FIRST_START_LIMIT_MS = 180_000;
// A re-index reads and embeds every document of a collection.
export const REINDEX_LIMIT_MS = 300_000;

// What a call to the page gets once the program has ended: a wait on the page
// ends with it, instead of asking on until the journey's limit.
class ProgramExited extends Error {
  constructor() {
    super("the program has exited");
  }
}

export class Journey {
  constructor({ binary, out, name, endpoints, screen = "2200x1300", extraArgs = [], env = {} }) {
    this.binary = binary;
    this.extraEnv = env;
    this.extraArgs = extraArgs;
    this.out = out;
    this.name = name;
    this.endpoints = endpoints;
    this.screen = screen;
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), `ormalux-${name}-`));
    this.dataDir = path.join(this.home, "data", "com.tellwrightsystems.ormalux");
    this.shots = [];
    fs.mkdirSync(out, { recursive: true });
    // What an earlier run of this journey left (its shots, a failure's shot,
    // its figures) goes, so the folder shows this run alone.
    for (const f of fs.readdirSync(out)) if (f.startsWith(`${name}-`) || f === `figures-${name}.txt`) fs.rmSync(path.join(out, f), { force: true });
  }

  // `attached`: false returns as soon as the first screen is there, painted
  // from the HTML, before the page's script may have attached to it.
  async start({ attached = true } = {}) {
    this.xvfb = await startXvfb(this.screen);
    const endpointsFile = path.join(this.home, "endpoints.json");
    fs.writeFileSync(endpointsFile, JSON.stringify(this.endpoints));
    const env = {
      ...process.env,
      DISPLAY: this.xvfb.display,
      HOME: this.home,
      XDG_DATA_HOME: path.join(this.home, "data"),
      XDG_CACHE_HOME: path.join(this.home, "cache"),
      XDG_CONFIG_HOME: path.join(this.home, "config"),
      XDG_RUNTIME_DIR: this.home,
      GDK_BACKEND: "x11",
      WEBKIT_DISABLE_DMABUF_RENDERER: "1",
      NO_AT_BRIDGE: "1",
      ...this.extraEnv,
    };
    this.launchedAt = Date.now();
    this.deadline = this.launchedAt + JOURNEY_LIMIT_MS;
    this.child = spawn(this.binary, ["--test-control", `--test-endpoints=${endpointsFile}`, ...this.extraArgs], { env, stdio: ["pipe", "pipe", "inherit"] });
    this.pending = new Map();
    this.nextId = 1;
    this.exited = new Promise((r) =>
      this.child.on("exit", (code) => {
        // Nothing more will answer: every waiting call fails at once.
        for (const p of this.pending.values()) p.reject(new ProgramExited());
        this.pending.clear();
        r(code);
      }),
    );
    readline.createInterface({ input: this.child.stdout }).on("line", (line) => {
      let msg;
      try {
        msg = JSON.parse(line);
      } catch {
        return;
      }
      const p = this.pending.get(msg.id);
      if (!p) return;
      this.pending.delete(msg.id);
      if (msg.ok) p.resolve(msg.value);
      else p.reject(new Error(`page script failed: ${JSON.stringify(msg.value)}`));
    });
    await this.until(
      // A first screen painted from the HTML takes no clicks until the page's
      // script has attached to it.
      () =>
        this.exec(
          attached
            ? "return document.readyState === 'complete' && !!document.querySelector('.titlebar') && (!document.getElementById('first-state') || performance.getEntriesByName('ormalux:interactive').length > 0)"
            : "return !!document.querySelector('.titlebar')",
        ),
      "the page to load",
      FIRST_START_LIMIT_MS,
    );
    return this;
  }

  // The program closed as the user closes it (its safe shutdown runs) and
  // started again on the same home and data folder, as after a restart.
  async restart(options) {
    this.child.kill("SIGTERM");
    await this.exited;
    this.xvfb.child.kill();
    this.keyboardFocused = false;
    this.xWindowId = undefined;
    return this.start(options);
  }

  send(op, fields) {
    const id = this.nextId++;
    if (this.child.exitCode !== null || this.child.signalCode !== null) return Promise.reject(new ProgramExited());
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.child.stdin.write(`${JSON.stringify({ id, op, ...fields })}\n`);
    });
  }

  // Runs `body` as an async function in the page; its value comes back as JSON.
  exec(body, ...params) {
    const js = params.length ? `const args = ${JSON.stringify(params)};\n${body}` : body;
    return this.send("eval", { js });
  }

  // The program is asked to close (SIGTERM runs its safe shutdown); one that
  // has not ended after 10 s is killed, and waited for, so that no journey
  // leaves a window process behind.
  async stop() {
    if (this.child && this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill("SIGTERM");
      const ended = await Promise.race([this.exited.then(() => true), this.sleep(10000).then(() => false)]); // poll: the grace before SIGKILL
      if (!ended) {
        console.error(`[page] ${this.name}: the program outlived SIGTERM by 10 s and was killed`);
        this.child.kill("SIGKILL");
        await this.exited;
      }
    }
    this.xvfb?.child.kill();
    fs.rmSync(this.home, { recursive: true, force: true });
  }

  sleep = (ms) => new Promise((r) => setTimeout(r, ms)); // poll: the pause of the polls below, and of the grace above

  // The page has drawn what it was last told: every transition and animation
  // that ends has ended (a spinner never does), and two frames have been
  // painted since, so a screenshot or a measurement sees the settled screen.
  settled() {
    return this.exec(`const ending = document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity);
      await Promise.all(ending.map((a) => a.finished.catch(() => undefined)));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return true;`);
  }

  // What is left of the journey's limit.
  remaining() {
    return Math.max(0, this.deadline - Date.now());
  }

  // Whatever ends first: `promise`, or the journey's limit (then `late`).
  within(promise, late) {
    let timer;
    // Unref'd: a race whose promise never settles must not keep the journey
    // running until its limit once everything else has ended.
    const limit = new Promise((r) => (timer = setTimeout(() => r(late), this.remaining())).unref()); // poll: the journey's limit
    return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
  }

  async until(check, what = "the page", limitMs = STEP_LIMIT_MS) {
    const end = Math.min(this.deadline, Date.now() + limitMs);
    let last;
    while (Date.now() < end) {
      try {
        last = await check();
        if (last) return last;
      } catch (e) {
        if (e instanceof ProgramExited) throw new Error(`the program exited while the journey waited for ${what}`);
        last = e;
      }
      await this.sleep(100); // poll: asks the page again
    }
    const bound = end === this.deadline ? `the journey's ${JOURNEY_LIMIT_MS / 1000} s` : `the step's ${limitMs / 1000} s`;
    throw new Error(`${bound} ran out waiting for ${what}${last instanceof Error ? `: ${last.message}` : ""}`);
  }

  // The first shown element for the selector (and holding the text, if given).
  static finder = `
    const shown = (e) => !!(e.offsetWidth || e.offsetHeight || e.getClientRects().length);
    const find = (css, text) => [...document.querySelectorAll(css)].find((e) => shown(e) && (text === undefined || e.textContent.includes(text)));`;

  visible(css, limitMs = STEP_LIMIT_MS) {
    return this.until(() => this.exec(`${Journey.finder} return !!find(args[0]);`, css), css, limitMs);
  }

  async click(css) {
    return this.clickText(css, undefined);
  }

  // Adds a key under Keys as the user does: the provider's card, its name
  // and secret, Add key. The provider's first key is made active by itself;
  // a later one by the user.
  async addKey(provider, title, name, secret, first = true) {
    await this.click(".rail-item[data-module=keys]");
    await this.until(
      () =>
        this.exec(
          `const card = [...document.querySelectorAll(".card")].find((c) => c.querySelector(".card-head h3")?.textContent === args[0]); if (!card) return false; card.querySelector(".card-head .btn").click(); return true;`,
          title,
        ),
      `the ${title} card`,
    );
    await this.type(".modal input[name=keyName]", name);
    await this.type(".modal input[name=secret]", secret);
    await this.clickText(".modal .btn-primary", "Add key");
    const row = `.key-row[data-key="${provider}/${name}"]`;
    await this.visible(row);
    if (first) await this.waitText(".notices", `“${name}” is now the active ${title} key`);
    else await this.clickText(`${row} .key-actions .btn`, "Make active");
    await this.waitText(row, "Active");
  }

  async clickText(css, text) {
    await this.until(
      () =>
        this.exec(
          `${Journey.finder} const e = find(args[0], args[1] ?? undefined); if (!e || e.disabled) return false; e.click(); return true;`,
          css,
          text ?? null,
        ),
      `${css} "${text ?? ""}"`,
    );
  }

  async clickLast(css, text) {
    await this.until(
      () =>
        this.exec(
          `${Journey.finder} const all = [...document.querySelectorAll(args[0])].filter((e) => shown(e) && e.textContent.includes(args[1])); const e = all.at(-1); if (!e) return false; e.click(); return true;`,
          css,
          text,
        ),
      `the last ${css} "${text}"`,
    );
  }

  async clickAll(css) {
    await this.exec("for (const e of document.querySelectorAll(args[0])) e.click(); return true;", css);
  }

  // Types as the user would: the value changes and the page hears the input.
  async type(css, text) {
    await this.visible(css);
    await this.exec(
      `const e = document.querySelector(args[0]);
       const proto = e instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
       Object.getOwnPropertyDescriptor(proto, "value").set.call(e, args[1]);
       e.focus();
       e.dispatchEvent(new Event("input", { bubbles: true }));
       return true;`,
      css,
      text,
    );
  }

  // Presses keys as a user does, in xdotool's names ("Tab", "shift+Tab",
  // "Escape", "Return", "space"): real X key events into the window on the
  // journey's own display, which the page hears as WebKitGTK delivers them.
  // A program run on the journey's own display; its output.
  onDisplay(program, ...a) {
    const env = { ...process.env, DISPLAY: this.xvfb.display };
    return new Promise((resolve, reject) => execFile(program, a, { env }, (e, stdout) => (e ? reject(e) : resolve(stdout.trim()))));
  }

  // The program's X window (its top level, frame included).
  async xWindow() {
    this.xWindowId ??= (
      await this.until(() => this.onDisplay("xdotool", "search", "--onlyvisible", "--pid", String(this.child.pid)).catch(() => ""), "the window")
    )
      .split("\n")
      .at(-1);
    return this.xWindowId;
  }

  // The colour of the window's corner pixel, its frame, as "#rrggbb".
  frameColour() {
    return this.pixel(0, 0);
  }

  // The colour of the screen's pixel at x, y as "#rrggbb": what is drawn
  // there, the window's own menus included.
  async pixel(x, y, window) {
    const at = await this.onDisplay("import", "-window", window ?? (await this.xWindow()), "-crop", `1x1+${x}+${y}`, "-depth", "8", "txt:-");
    return (/#[0-9A-Fa-f]{6}/.exec(at)?.[0] ?? at).toLowerCase();
  }

  // A real click of the mouse on the middle of the element `css`; answers
  // the element's box on the screen.
  async mouseClick(css) {
    const box = await this.exec(
      `const b = document.querySelector(args[0]).getBoundingClientRect(); return [b.x, b.y, b.width, b.height].map(Math.round);`,
      css,
    );
    await this.onDisplay(
      "xdotool",
      "mousemove",
      "--sync",
      "--window",
      await this.xWindow(),
      String(box[0] + box[2] / 2),
      String(box[1] + box[3] / 2),
      "click",
      "1",
    );
    const [x, y] = (await this.onDisplay("xdotool", "getmouselocation", "--shell"))
      .match(/X=(\d+)\nY=(\d+)/)
      .slice(1)
      .map(Number);
    return { x: x - box[2] / 2, y: y - box[3] / 2, width: box[2], height: box[3] };
  }

  async press(...keys) {
    const inFrame = typeof keys.at(-1) === "object" ? keys.pop().inFrame : false;
    const xdotool = (...a) => this.onDisplay("xdotool", ...a);
    // No window manager gives the window the keyboard: it is given it once.
    if (!this.keyboardFocused) {
      await xdotool("windowfocus", "--sync", await this.xWindow());
      this.keyboardFocused = true;
    }
    // Each key is waited for until the page has heard it (its handlers and
    // the engine's own step, such as moving the focus, are done by then),
    // unless it goes into a frame of another origin, which the page does not hear.
    const heard = () => this.exec("return window.__keysHeard ?? 0");
    await this.exec(`if (window.__keysHeard === undefined) {
        window.__keysHeard = 0;
        addEventListener("keydown", (e) => { if (!["Shift", "Control", "Alt", "Meta"].includes(e.key)) window.__keysHeard++; }, true);
      }
      return true;`);
    for (const k of keys) {
      const before = await heard();
      await xdotool("key", "--clearmodifiers", k);
      this.keysPressed = (this.keysPressed ?? 0) + 1;
      if (inFrame) continue;
      await this.until(async () => (await heard()) > before, `the page to hear ${k}`);
    }
  }

  // What has the keyboard: the focused element's tag, id or name and text.
  focused() {
    return this.exec(`const e = document.activeElement;
      if (!e || e === document.body) return "body";
      return [e.tagName.toLowerCase(), e.getAttribute("aria-label") || e.title || e.textContent.trim().slice(0, 40) || e.getAttribute("name") || ""].join(" ");`);
  }

  // The focus goes to the element `wanted` (a test of `e`, in the page) by Tab
  // or Shift+Tab, whichever way round is shorter in the order the page shows
  // (inside an open dialog, the dialog's own). A control it never reaches ends
  // the journey.
  async reach(wanted, what) {
    const where = () =>
      this.exec(`const is = (e) => !!e && (${wanted});
      const shown = (e) => !!(e.offsetWidth || e.offsetHeight || e.getClientRects().length);
      const scope = [...document.querySelectorAll(".modal")].at(-1) ?? document;
      const order = [...scope.querySelectorAll("a[href], button, input, select, textarea, iframe, [tabindex]")].filter((e) => e.tabIndex >= 0 && !e.disabled && shown(e) && !e.closest("[inert]"));
      if (is(document.activeElement)) return "here";
      const at = order.indexOf(document.activeElement), to = order.findIndex(is);
      if (to < 0) return "absent";
      if (at < 0) return "Tab";
      const ahead = (to - at + order.length) % order.length;
      return ahead <= order.length - ahead ? "Tab" : "shift+Tab";`);
    const first = await this.until(async () => ((await where()) === "absent" ? false : where()), what);
    for (let n = 0; first !== "here"; n++) {
      if (n === 80) throw new Error(`80 presses of ${first} did not reach ${what} (the focus is on ${await this.focused()})`);
      await this.press(first);
      if ((await where()) === "here") break;
    }
  }

  // Types `text` into the focused field with real key events, each character
  // a key; done when the field holds it. Answers the characters typed.
  async typeKeys(text) {
    await this.onDisplay("xdotool", "type", "--clearmodifiers", "--delay", "20", "--", text); // pace: xdotool's typing
    await this.until(() => this.exec("return document.activeElement?.value === args[0]", text), `"${text}" in the focused field`);
    return [...text].length;
  }

  async key(css, key) {
    await this.exec(
      `const e = args[0] ? document.querySelector(args[0]) : document.activeElement || document.body;
       e.dispatchEvent(new KeyboardEvent("keydown", { key: args[1], bubbles: true, cancelable: true }));
       return true;`,
      css,
      key,
    );
  }

  waitText(css, text, limitMs = STEP_LIMIT_MS) {
    return this.until(
      () => this.exec(`return [...document.querySelectorAll(args[0])].some((e) => e.textContent.includes(args[1]));`, css, text),
      `"${text}" in ${css}`,
      limitMs,
    );
  }

  async noText(css, text) {
    const found = await this.exec(`return [...document.querySelectorAll(args[0])].some((e) => e.textContent.includes(args[1]));`, css, text);
    if (found) throw new Error(`"${text}" must not show in ${css}`);
  }

  // Calls one command through the page's own invoke function.
  async invoke(cmd, argsObj = {}) {
    return JSON.parse(await this.exec("return await window.__ormaluxInvoke(args[0], args[1]);", cmd, JSON.stringify(argsObj)));
  }

  async has(cmd) {
    const r = await this.invoke(cmd, {});
    return !(r.ok === false && r.payload === `Command ${cmd} not found`);
  }

  // The next file chooser (the page's save dialog or the core's) answers
  // this path, as if the user had picked it; null is the user cancelling.
  dialog(path) {
    return this.send("dialog", { path });
  }

  async size(width, height) {
    await this.invoke("plugin:window|set_size", { label: "main", value: { Logical: { width, height } } });
    // A screenshot at another size would be compared as if it were this one:
    // a window that does not reach the size ends the journey.
    const reached = () => this.exec("return [window.innerWidth, window.innerHeight];");
    await this.until(async () => {
      const [w, h] = await reached();
      return w === width && h === height;
    }, `a ${width}×${height} window`).catch(async (e) => {
      const [w, h] = await reached().catch(() => ["?", "?"]);
      throw new Error(`${e.message} (the window is ${w}×${h})`);
    });
    await this.settled();
  }

  async theme(mode) {
    await this.exec("document.documentElement.dataset.theme = args[0]; return true;", mode);
    await this.settled();
  }

  // A figure or note of the journey: in its own output, and in the file a
  // plain ctest run prints after the tests.
  report(line) {
    const text = `[page] ${line}`;
    console.log(text);
    fs.appendFileSync(path.join(this.out, `figures-${this.name}.txt`), `${text}\n`);
  }

  // The error of a failed step, after a last screenshot while a window is left.
  async failure(e) {
    // The screen as it was when the journey failed, whatever covers what.
    await this.shot("failure", { checked: false }).catch(() => undefined);
    return e;
  }

  async shot(label, { checked = true } = {}) {
    // Progress in the test's log, so that a journey cut short shows how far it got.
    console.log(`[page] ${this.name}: ${label} at ${((Date.now() - this.launchedAt) / 1000).toFixed(1)} s`);
    await this.settled();
    // Notices take room of their own: a shot where one lies over a control fails.
    const covered = !checked
      ? []
      : await this.exec(`return [...document.querySelectorAll("button, select, input, textarea, a[href]")].filter((el) => {
        if (el.closest(".notices")) return false;
        const r = el.getBoundingClientRect();
        if (r.width === 0 || r.height === 0 || r.bottom < 0 || r.top > innerHeight) return false;
        return !!document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)?.closest(".notices");
      }).map((el) => el.getAttribute("aria-label") || el.textContent.trim() || el.getAttribute("name") || el.tagName);`);
    if (covered.length) throw new Error(`a notice covers ${JSON.stringify(covered)} in "${label}"`);
    // An open conversation keeps room to be read: at least three lines of
    // its text, whatever notices, text size and window size leave it.
    const squeezed = !checked
      ? null
      : await this.exec(`const list = document.querySelector(".vl.messages");
        if (!list || !list.offsetHeight) return null;
        const line = parseFloat(getComputedStyle(document.body).lineHeight) || 1.5 * parseFloat(getComputedStyle(document.body).fontSize);
        return list.clientHeight < 3 * line ? { height: list.clientHeight, line } : null;`);
    if (squeezed) throw new Error(`the conversation is ${squeezed.height} px high in "${label}", less than three lines of ${squeezed.line} px`);
    // A page scrolls down, never sideways: what is wider than it is cut.
    const wide = !checked
      ? []
      : await this.exec(`return [...document.querySelectorAll(".page")].filter((p) => p.scrollWidth > p.clientWidth + 1).map((p) => {
        const edge = p.getBoundingClientRect().right;
        const out = [...p.querySelectorAll("*")].filter((e) => e.getBoundingClientRect().right > edge + 1 && !e.closest("pre, .vl"));
        return out.slice(0, 3).map((e) => e.tagName.toLowerCase() + "." + [...e.classList].join(".")).join(", ");
      });`);
    if (wide.length) throw new Error(`a page is wider than the window in "${label}": ${JSON.stringify(wide)}`);
    const file = path.join(this.out, `${this.name}-${String(this.shots.length + 1).padStart(2, "0")}-${label}.png`);
    await this.send("shot", { path: file });
    this.shots.push(file);
    return file;
  }

  // The journey's own program and every process under it (WebKit's), never
  // another window that happens to run the same binary.
  processes() {
    const all = fs.readdirSync("/proc").filter((d) => /^\d+$/.test(d));
    const info = new Map();
    for (const pid of all) {
      try {
        const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
        const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0];
        info.set(pid, { ppid: fields[1], start: Number(fields[19]), cmd });
      } catch {
        // gone meanwhile
      }
    }
    const pid = String(this.child?.pid);
    const main = info.get(pid);
    if (!main) return null;
    const tree = new Set([pid]);
    for (let grew = true; grew;) {
      grew = false;
      for (const [p, v] of info) {
        if (tree.has(p) || !tree.has(v.ppid)) continue;
        tree.add(p);
        grew = true;
      }
    }
    const children = [...tree].filter((p) => p !== pid).map((p) => ({ pid: p, cmd: info.get(p).cmd }));
    return { pid, start: main.start, children };
  }

  pss() {
    return this.memory("Pss");
  }

  // The anonymous memory of the program and its WebKit processes: unlike
  // PSS, it does not move with what other processes share with them.
  anonymous() {
    return this.memory("Anonymous");
  }

  memory(field) {
    const p = this.processes();
    if (!p) return null;
    const read = (pid) => {
      const m = new RegExp(`^${field}:\\s+(\\d+) kB`, "m").exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
      return m ? Number(m[1]) : 0;
    };
    const parts = [{ name: "core", kb: read(p.pid) }, ...p.children.map((c) => ({ name: path.basename(c.cmd), kb: read(c.pid) }))];
    return { totalMiB: parts.reduce((a, b) => a + b.kb, 0) / 1024, parts: parts.map((x) => `${x.name} ${(x.kb / 1024).toFixed(0)} MiB`) };
  }

  // The process's start on the wall clock, in milliseconds.
  processStartMs() {
    const p = this.processes();
    return p ? startedAtMs(p.start) : null;
  }

  // Milliseconds from the process's start to the page's first interactive frame.
  async startupMs() {
    const started = this.processStartMs();
    if (started === null) return null;
    const interactive = await this.until(
      () => this.exec("const m = performance.getEntriesByName('ormalux:interactive')[0]; return m ? performance.timeOrigin + m.startTime : null;"),
      "the first interactive frame",
    );
    return interactive - started;
  }

  // The start-up by stage, in milliseconds: the process and the window's
  // GTK and WebKit start up to the page's navigation, the page's fetch and
  // its script up to a parsed document, then (the product's own marks) its
  // first contentful paint, the state read and the first frame after it,
  // where the first screen takes keys; the last two from the process start. `marks` false for a page
  // without them (the bare page).
  async startupStages(marks = true) {
    const started = this.processStartMs();
    if (started === null) return null;
    const t = await this.until(
      () =>
        this.exec(
          `const nav = performance.getEntriesByType("navigation")[0];
          const mark = (n) => performance.getEntriesByName(n)[0]?.startTime ?? null;
          const r = { origin: performance.timeOrigin, fetched: nav?.responseEnd ?? null, parsed: nav?.domInteractive || null, painted: mark("first-contentful-paint"), state: mark("ormalux:state-read"), frame: mark("ormalux:interactive") };
          return r.parsed && (!args[0] || (r.painted && r.frame)) ? r : null;`,
          marks,
        ),
      "the page's start-up marks",
    );
    const stages = [
      ["process, GTK and WebKit start → page navigation", t.origin - started],
      ["navigation → page fetched", t.fetched],
      ["fetched → document parsed", t.parsed - t.fetched],
    ];
    if (marks)
      stages.push(
        ["navigation → first contentful paint", t.painted],
        ["parsed → state read", t.state - t.parsed],
        ["state read → first frame, taking keys", t.frame - t.state],
        ["process start → first contentful paint", t.origin + t.painted - started],
        ["process start → first frame, taking keys", t.origin + t.frame - started],
      );
    return stages;
  }
}

// A process's start on the wall clock, in milliseconds, from its start in
// clock ticks since boot (/proc/PID/stat). The boot time in /proc/stat is
// whole seconds, so the start is taken back from now by the uptime
// (centiseconds), read together with the clock.
export function startedAtMs(ticks) {
  const hz = 100;
  const now = Date.now();
  const uptime = Number(fs.readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  return now - (uptime - ticks / hz) * 1000;
}

// How many pixels differ between two shots within a box ([x, y, w, h]):
// ImageMagick's absolute error count, which it prints on standard error.
export const differing = (a, b, [x, y, w, h]) =>
  new Promise((resolve, reject) =>
    execFile("compare", ["-metric", "AE", `${a}[${w}x${h}+${x}+${y}]`, `${b}[${w}x${h}+${x}+${y}]`, "null:"], (e, _, stderr) => {
      const n = Number(stderr.trim().split(/\s/)[0]);
      // It exits 1 when the images differ, which is a count, not a failure.
      if (Number.isFinite(n) && (!e || e.code === 1)) resolve(n);
      else reject(new Error(`compare failed: ${stderr || e}`));
    }),
  );

export function percentile(sorted, p) {
  if (!sorted.length) return NaN;
  const i = Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1));
  return sorted[i];
}

// The first run as a new user goes through it: language, consent, profile.
export async function firstRun(j, shots = false) {
  await j.visible(".language-option");
  if (shots) await j.shot("language");
  await j.clickText(".language-option", "English");
  await j.visible(".consent-list");
  if (shots) await j.shot("consent");
  await j.clickAll(".consent-list input[type=checkbox]");
  await j.clickText(".onboard-card .btn-primary", "Accept");
  await j.type("input[name=displayName]", "Ada Lovelace");
  await j.type("input[name=password]", "correct horse battery");
  await j.type("input[name=repeat]", "correct horse battery");
  if (shots) await j.shot("profile");
  await j.click(".onboard-card button[type=submit]");
  await j.visible(".workbench");
  await j.waitText(".statusbar", "ready");
}
