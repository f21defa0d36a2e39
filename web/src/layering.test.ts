// The folders of web/src are layers, as the core's are: the bridge and the
// shared state below, the modules above them, the page's shell on top. An
// import back up a layer is a cycle waiting to happen, so the suite fails on
// it instead of a reviewer having to spot it. The rules are the tables "Page
// layers" and "Page modules" of docs/ARCHITECTURE.md, read from there, so the
// map and the check cannot drift apart. A folder or module not in its table
// is an error, so a new one takes its place there.
//
// A test file follows its folder's row and may use test-support.ts besides.
// Within a module, its view (a .tsx file) renders and its model calls the
// core: a view imports from bridge only types, never a command or an event.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, normalize, relative } from "node:path";
import { describe, expect, it } from "vitest";

const ROOT = "<top>";
type Table = Record<string, readonly string[] | "everything">;

// The two-column table after the heading `heading` of `markdown`: each name
// of a row's first cell mapped to the names of its second ("everything", or
// none for "—").
function tableOf(markdown: string, heading: string): Table {
  const table: Table = {};
  const at = markdown.indexOf(`\n${heading}\n`);
  if (at < 0) return table;
  const names = (cell: string) =>
    cell
      .replaceAll("`", "")
      .split(",")
      .map((n) => n.trim())
      .filter((n) => n && n !== "\u2014");
  let rows = 0;
  for (const line of markdown.slice(at + heading.length + 2).split("\n")) {
    if (line.startsWith("#")) break;
    if (!line.startsWith("|")) {
      if (rows > 0) break;
      continue;
    }
    rows += 1;
    const cells = line.split("|").slice(1, -1);
    if (rows === 1 || cells.length < 2 || cells[0].includes("---")) continue;
    const uses = names(cells[1]);
    for (const name of names(cells[0])) table[name] = uses.includes("everything") ? "everything" : uses;
  }
  return table;
}

// The folders that reach themselves through the table.
function cyclesOf(table: Table): string[] {
  const reaches = (from: string, seen = new Set<string>()): Set<string> => {
    const row = table[from];
    if (!Array.isArray(row)) return seen;
    for (const next of row) {
      if (next === from || seen.has(next)) continue;
      seen.add(next);
      reaches(next, seen);
    }
    return seen;
  };
  return Object.keys(table).filter((name) => reaches(name).has(name));
}

const MAP = join(dirname(new URL(import.meta.url).pathname), "..", "..", "docs", "ARCHITECTURE.md");
const MAP_TEXT = readFileSync(MAP, "utf8");
const MAY_IMPORT = tableOf(MAP_TEXT, "## Page layers");
const MODULES_MAY_IMPORT = tableOf(MAP_TEXT, "## Page modules");
const moduleOf = (path: string) => (path.startsWith("modules/") && path.split("/").length > 2 ? path.split("/")[1] : null);

// The imports from one module into another that the module table does not
// allow; a module's tests may drive other modules.
function wrongModuleEdges(edges: readonly Edge[], table: Table = MODULES_MAY_IMPORT): string[] {
  const wrong: string[] = [];
  for (const e of edges) {
    const from = moduleOf(e.from);
    const to = moduleOf(e.to);
    if (!from || !to || from === to || isTest(e.from)) continue;
    const row = table[from];
    if (!row || !(to in table)) wrong.push(`${e.from} -> ${e.to} (a module the table does not know)`);
    else if (row !== "everything" && !row.includes(to)) wrong.push(`${e.from} -> ${e.to}`);
  }
  return wrong;
}

interface Edge {
  from: string; // path under web/src
  to: string; // path under web/src, without extension
  typeOnly?: boolean; // `import type …`: names of types, no code
}

const isTest = (path: string) => /\.test\.tsx?$/.test(path);
// The recorded fake answers for the core in tests; only tests and their
// support may hold it, or the page could ship answering itself.
const TEST_ONLY = new Set(["bridge/fake", "bridge/recorded-answers.json"]);
const isTestCode = (path: string) => isTest(path) || path === "test-support.ts";
const isView = (path: string) => path.startsWith("modules/") && path.endsWith(".tsx") && !isTest(path);
const layerOf = (path: string) => (path.includes("/") ? path.slice(0, path.indexOf("/")) : ROOT);

// The edges the table does not allow, each as "from -> to".
function wrongEdges(edges: readonly Edge[]): string[] {
  const wrong: string[] = [];
  for (const e of edges) {
    const from = layerOf(e.from);
    const to = layerOf(e.to);
    const rule = MAY_IMPORT[from];
    if (!rule || !(to in MAY_IMPORT)) {
      wrong.push(`${e.from} -> ${e.to} (a folder the table does not know)`);
      continue;
    }
    if (TEST_ONLY.has(e.to) && !isTestCode(e.from) && !TEST_ONLY.has(e.from.replace(/\.tsx?$/, ""))) {
      wrong.push(`${e.from} -> ${e.to} (test-only)`);
      continue;
    }
    if (isView(e.from) && to === "bridge" && !e.typeOnly) {
      wrong.push(`${e.from} -> ${e.to} (a view calls the core through its model)`);
      continue;
    }
    if (from === to || rule === "everything") continue;
    if (rule.includes(to)) continue;
    if (isTest(e.from) && e.to === "test-support") continue;
    wrong.push(`${e.from} -> ${e.to}`);
  }
  return wrong;
}

const SRC = dirname(new URL(import.meta.url).pathname);
const THIS_FILE = relative(SRC, new URL(import.meta.url).pathname);
// Every form the compiler and the bundler accept, in either quote:
// import … from "x", import x from 'x', export … from "x", import "x",
// import("x") and import(`x`), vi.mock("x"); a JSON file is imported too.
const SPECIFIER = /(?:\bfrom\s*|\bimport\s*\(?\s*|\bvi\.mock\(\s*)(["'`])([^"'`$]+)\1/g;
// import type … from "x", import { type A, type B } from "x", export type … from "x"
const TYPE_IMPORT = /\b(?:import|export)\s+(?:type\s+[^"'`]*?|\{\s*(?:type\s+\w+\s*,?\s*)+\})\s*from\s*(["'`])[^"'`]+\1/g;

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((d) => {
    const path = join(dir, d.name);
    if (d.isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(d.name) ? [path] : [];
  });
}

// The edges of the file at `from` (a path under web/src) whose text is `text`.
function edgesOf(from: string, text: string): Edge[] {
  // A type import ends where its specifier's match does.
  const typeEnds = new Set([...text.matchAll(TYPE_IMPORT)].map((m) => m.index + m[0].length));
  return [...text.matchAll(SPECIFIER)]
    .filter((m) => m[2].startsWith("."))
    .map((m) => ({
      from,
      // "x.js" names the compiled x.ts, as TypeScript and Vite both resolve it.
      to: normalize(join(dirname(from), m[2])).replace(/\.([cm]?[jt]sx?|css)$/, ""),
      typeOnly: typeEnds.has(m.index + m[0].length),
    }));
}

// This file's planted imports are text for the reader, not its own edges.
function pageEdges(): Edge[] {
  return sourceFiles(SRC)
    .map((file) => relative(SRC, file))
    .filter((from) => from !== THIS_FILE)
    .flatMap((from) => edgesOf(from, readFileSync(join(SRC, from), "utf8")));
}

describe("the page's layers", () => {
  it("the map's table is read whole, and only a module's own folder imports itself", () => {
    expect(MAY_IMPORT).toEqual({
      bridge: [],
      i18n: ["bridge"],
      state: ["bridge", "i18n"],
      ui: ["bridge", "i18n", "state"],
      modules: ["bridge", "i18n", "state", "ui", "modules"],
      "first-screen": ["bridge", "i18n", "state", "ui"],
      app: "everything",
      [ROOT]: "everything",
    });
    expect(cyclesOf(MAY_IMPORT)).toEqual([]);
  });

  it("a wrong edge planted in a map is found", () => {
    const map = "# x\n\n## Page layers\n\nWords.\n\n| folder | may import |\n|---|---|\n| a | b |\n| b, `c` | a, — |\n| d | everything |\n\n| z | z |\n";
    const table = tableOf(map, "## Page layers");
    expect(table).toEqual({ a: ["b"], b: ["a"], c: ["a"], d: "everything" });
    expect(cyclesOf(table)).toEqual(["a", "b"]);
  });

  it("every import of web/src follows the layer table", () => {
    const edges = pageEdges();
    // The reader must see the tree, or the check below would pass on nothing.
    expect(edges.filter((e) => e.from.startsWith("modules/")).length).toBeGreaterThan(50);
    expect(edges).toContainEqual({ from: "modules/keys/KeysView.tsx", to: "bridge/types", typeOnly: true });
    expect(wrongEdges(edges)).toEqual([]);
    expect(wrongModuleEdges(edges)).toEqual([]);
  });

  it("the module table names every module, and no two modules reach each other", () => {
    const folders = readdirSync(join(SRC, "modules"), { withFileTypes: true })
      .filter((d) => d.isDirectory())
      .map((d) => d.name)
      .sort();
    expect(Object.keys(MODULES_MAY_IMPORT).sort()).toEqual(folders);
    expect(cyclesOf(MODULES_MAY_IMPORT)).toEqual([]);
  });

  const plantedModules: Array<[string, Edge, boolean]> = [
    ["the models importing the chat", { from: "modules/models/model.ts", to: "modules/chat/state" }, true],
    ["the sessions importing the chat", { from: "modules/sessions/Sidebar.tsx", to: "modules/chat/state" }, true],
    ["the chat importing the sessions", { from: "modules/chat/turn.ts", to: "modules/sessions/model" }, false],
    ["a chat test driving the shutdown", { from: "modules/chat/pipeline.test.ts", to: "modules/shutdown/model" }, false],
    ["a module the table does not know", { from: "modules/helpers/x.ts", to: "modules/chat/state" }, true],
  ];
  it.each(plantedModules)("%s: wrong is %s", (_, edge, isWrong) => {
    expect(wrongModuleEdges([edge]).length > 0).toBe(isWrong);
  });

  const planted: Array<[string, Edge, boolean]> = [
    ["a module importing the page's shell", { from: "modules/chat/pipeline.ts", to: "app/App" }, true],
    ["a module's test importing the page's shell", { from: "modules/chat/runtime.test.ts", to: "app/App" }, true],
    ["the shared state importing a module", { from: "state/store.ts", to: "modules/sessions/model" }, true],
    ["the bridge importing the shared state", { from: "bridge/commands.ts", to: "state/store" }, true],
    ["a shared component importing a module", { from: "ui/notices.tsx", to: "modules/chat/state" }, true],
    ["the messages importing a shared component", { from: "i18n/errors.ts", to: "ui/icons" }, true],
    ["a folder the table does not know", { from: "helpers/x.ts", to: "bridge/core" }, true],
    ["the bridge's code importing test-support", { from: "bridge/core.ts", to: "test-support" }, true],
    ["a module importing the shared state", { from: "modules/chat/pipeline.ts", to: "state/store" }, false],
    ["a module importing another module", { from: "modules/chat/pipeline.ts", to: "modules/sessions/model" }, false],
    ["a state test using test-support", { from: "state/phase.test.ts", to: "test-support" }, false],
    ["the shell importing a module", { from: "app/App.tsx", to: "modules/chat/ChatView" }, false],
    ["a view calling the core itself", { from: "modules/privacy/PrivacyView.tsx", to: "bridge/commands" }, true],
    ["a view listening to the core's events", { from: "modules/knowledge/KnowledgeView.tsx", to: "bridge/core" }, true],
    ["a view naming the core's types", { from: "modules/keys/KeysView.tsx", to: "bridge/types", typeOnly: true }, false],
    ["a module's model calling the core", { from: "modules/keys/model.ts", to: "bridge/commands" }, false],
    ["a view's test answering for the core", { from: "modules/keys/keys-view.test.tsx", to: "bridge/fake" }, false],
    ["the tests' support answering for the core", { from: "test-support.ts", to: "bridge/fake" }, false],
    ["a module's model answering for the core", { from: "modules/chat/pipeline.ts", to: "bridge/fake" }, true],
    ["the page's shell answering for the core", { from: "app/App.tsx", to: "bridge/fake" }, true],
  ];
  it.each(planted)("%s: wrong is %s", (_, edge, isWrong) => {
    expect(wrongEdges([edge]).length > 0).toBe(isWrong);
  });

  // Each spelling of an import, planted in a module's model, is read and fails.
  const spellings: Array<[string, string]> = [
    ["double quotes", `import { FakeShell } from "../../bridge/fake";`],
    ["single quotes", `import { FakeShell } from '../../bridge/fake';`],
    ["a default import", `import fake from '../../bridge/fake'`],
    ["a namespace import across lines", `import * as\n  fake\nfrom\n  "../../bridge/fake";`],
    ["an import for its effect", `import '../../bridge/fake';`],
    ["a re-export", `export { FakeShell } from '../../bridge/fake';`],
    ["a re-export of everything", `export * from "../../bridge/fake";`],
    ["a dynamic import", `const fake = await import('../../bridge/fake');`],
    ["a dynamic import in back quotes", "const fake = await import(`../../bridge/fake`);"],
    ["the .js spelling of the compiled file", `import { FakeShell } from "../../bridge/fake.js";`],
    ["the .ts spelling", `import { FakeShell } from "../../bridge/fake.ts";`],
    ["the recorded answers as JSON", `import answers from '../../bridge/recorded-answers.json';`],
    ["the recorded answers in double quotes", `import answers from "../../bridge/recorded-answers.json" with { type: "json" };`],
    ["an import up into the page's shell", `import { App } from '../../app/App';`],
  ];
  it.each(spellings)("reads an import in %s", (_, text) => {
    const edges = edgesOf("modules/chat/pipeline.ts", text);
    expect(edges.length).toBe(1);
    expect(wrongEdges(edges)).toHaveLength(1);
  });

  it("takes a view's type import in single quotes as types only", () => {
    const edges = edgesOf(
      "modules/keys/KeysView.tsx",
      `import type { KeyEntry } from '../../bridge/types';\nimport { type A, type B } from '../../bridge/types';`,
    );
    expect(edges.map((e) => e.typeOnly)).toEqual([true, true]);
    expect(wrongEdges(edges)).toEqual([]);
  });

  it("lets the tests' fake read its recorded answers", () => {
    expect(wrongEdges(edgesOf("bridge/fake.ts", `import answers from "./recorded-answers.json";`))).toEqual([]);
  });
});
