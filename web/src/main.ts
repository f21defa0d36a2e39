import "./style.css";
import { appWindow, invoke, InvokeError, listen } from "./bridge";

// Builds elements with text only: nothing from the core is read as HTML.
function el<K extends keyof HTMLElementTagNameMap>(tag: K, cls?: string, text?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function describe(err: unknown): string {
  return err instanceof InvokeError ? err.message : String(err);
}

function titleBar(): HTMLElement {
  const bar = el("header", "titlebar");
  bar.append(el("span", "title", "Ormalux"));
  const buttons = el("div", "window-buttons");
  const add = (label: string, name: string, action: () => Promise<unknown>) => {
    const b = el("button", `window-button ${name}`, label);
    b.setAttribute("aria-label", name);
    b.addEventListener("click", () => void action().catch(() => undefined));
    buttons.append(b);
  };
  add("–", "minimize", appWindow.minimize);
  add("□", "maximize", appWindow.toggleMaximize);
  add("×", "close", appWindow.close);
  bar.append(buttons);
  return bar;
}

function table(rows: Array<[string, string]>): HTMLTableElement {
  const t = el("table", "facts");
  for (const [k, v] of rows) {
    const tr = el("tr");
    tr.append(el("th", undefined, k), el("td", undefined, v));
    t.append(tr);
  }
  return t;
}

function flatten(value: unknown, prefix = ""): Array<[string, string]> {
  if (value === null || typeof value !== "object") return [[prefix || "value", String(value)]];
  const out: Array<[string, string]> = [];
  for (const [k, v] of Object.entries(value as Record<string, unknown>)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (v !== null && typeof v === "object" && !Array.isArray(v)) out.push(...flatten(v, key));
    else out.push([key, Array.isArray(v) ? v.map((x) => (typeof x === "object" ? JSON.stringify(x) : String(x))).join(", ") : String(v)]);
  }
  return out;
}

function section(title: string): { root: HTMLElement; body: HTMLElement } {
  const root = el("section", "panel");
  root.append(el("h2", undefined, title));
  const body = el("div", "panel-body", "…");
  root.append(body);
  return { root, body };
}

async function fill(body: HTMLElement, cmd: string) {
  try {
    const answer = await invoke(cmd);
    body.replaceChildren(table(flatten(answer)));
  } catch (e) {
    body.replaceChildren(el("p", "error", describe(e)));
  }
}

function shutdownView(root: HTMLElement) {
  let started = false;
  void listen("orma://shutdown-started", async () => {
    if (started) return;
    started = true;
    const begun = performance.now();
    const overlay = el("div", "shutdown");
    const box = el("div", "shutdown-box");
    box.append(el("h2", undefined, "Shutting down safely"));
    const list = el("ol", "stages");
    box.append(list);
    const outcome = el("p", "outcome", "");
    box.append(outcome);
    overlay.append(box);
    root.append(overlay);

    const stop = await listen("orma://shutdown-stage", (p) => {
      const { stage, status } = p as { stage: string; status: string };
      list.append(el("li", undefined, `${stage}: ${status}`));
    });
    let word: string;
    try {
      word = await invoke<string>("app_shutdown_safely");
    } catch {
      word = "cascade_error";
    }
    outcome.textContent = `Outcome: ${word}`;
    await stop().catch(() => undefined);
    const wait = Math.max(0, 1500 - (performance.now() - begun));
    setTimeout(() => void appWindow.close().catch(() => undefined), wait);
  });
}

async function start() {
  const root = document.getElementById("app")!;
  root.append(titleBar());
  const main = el("main", "content");
  const healing = section("Self-healing");
  const status = section("Shell status");
  const vitals = section("System vitals");
  main.append(healing.root, status.root, vitals.root);
  root.append(main);
  shutdownView(root);

  // Self-healing first: the data folders must exist before anything reads them.
  await fill(healing.body, "run_self_healing");
  await fill(status.body, "get_shell_status");
  await fill(vitals.body, "get_system_vitals");
  setInterval(() => void fill(vitals.body, "get_system_vitals"), 5000);
}

void start();
