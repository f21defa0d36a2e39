// Every name the page sends must be one the core answers: a typo here would
// only show as "unknown command" in the window. The names are read from the
// source on both sides, so the check needs no running core: the page's from
// this folder's wrappers, the core's from its command table
// (src/bridge/command_table.cpp) and the window's built-in rows
// ({"module", "op", handler} in src/shell/).
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { describe, expect, it } from "vitest";

const HERE = dirname(new URL(import.meta.url).pathname);
const CORE = join(HERE, "../../../src");
const read = (path: string) => readFileSync(path, "utf8");
const all = (text: string, pattern: RegExp) => [...text.matchAll(pattern)].map((m) => m.slice(1).join("|"));

function pageCommands(): string[] {
  return all(read(join(HERE, "commands.ts")), /\bcall<[^(]*>\("([a-z0-9_]+)"/g);
}

// The built-in operations as the page writes them ("plugin:window|close").
function pageBuiltins(): string[] {
  const ops = all(read(join(HERE, "shell.ts")), /\bop<[^(]*>\("([a-z_]+\|[a-z_]+)"/g);
  const events = all(read(join(HERE, "core.ts")), /"plugin:([a-z_]+\|[a-z_]+)"/g);
  return [...ops, ...events];
}

function coreCommands(): Set<string> {
  return new Set(all(read(join(CORE, "bridge/command_table.cpp")), /\{"([a-z0-9_]+)", CommandKind::/g));
}

function coreBuiltins(): Set<string> {
  const shell = join(CORE, "shell");
  const text = readdirSync(shell)
    .filter((f) => f.endsWith(".cpp"))
    .map((f) => read(join(shell, f)))
    .join("\n");
  return new Set(all(text, /\{"([a-z_]+)",\s*"([a-z_]+)",/g));
}

const missing = (names: string[], known: Set<string>) => names.filter((n) => !known.has(n));

describe("the names the page calls", () => {
  it("are all in the core's command table", () => {
    const names = pageCommands();
    // Both readers must see their files, or the check would pass on nothing.
    expect(names.length).toBeGreaterThan(80);
    expect(coreCommands().size).toBeGreaterThan(80);
    expect(missing(names, coreCommands())).toEqual([]);
  });

  it("are all among the window's built-in operations", () => {
    const names = pageBuiltins();
    expect(names).toContain("window|close");
    expect(names).toContain("event|listen");
    expect(missing(names, coreBuiltins())).toEqual([]);
  });

  it("a name the core does not have is found", () => {
    expect(missing(["sessions_list_active", "sessions_list_actve"], coreCommands())).toEqual(["sessions_list_actve"]);
    expect(missing(["window|close", "window|clsoe"], coreBuiltins())).toEqual(["window|clsoe"]);
  });
});
