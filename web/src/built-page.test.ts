// @vitest-environment node
// What ships is what the bundler put into the page, whatever the spelling
// that brought it there: the layering test reads the sources, this one the
// bundler's own list of modules and files for the page as the build makes it.
// The test-only fake of the core and its recorded answers must not be among
// them, or the page could ship answering for the core itself.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build, type Rollup } from "vite";
import { describe, expect, it } from "vitest";

const web = new URL("..", import.meta.url).pathname;
const bridge = join(web, "src/bridge");
// The names of the recorded scenes ("run_self_healing#first"): a command's
// name with the day's moment, in no text of the page itself.
const answerKeys = Object.keys(JSON.parse(readFileSync(join(bridge, "recorded-answers.json"), "utf8"))).filter((k) => k.includes("#"));

// The page built in memory, from `input` in place of index.html where given.
async function bundle(input?: string): Promise<Rollup.RollupOutput> {
  const output = await build({
    configFile: join(web, "vite.config.ts"),
    root: web,
    logLevel: "silent",
    build: { write: false, ...(input ? { rollupOptions: { input } } : {}) },
  });
  return (Array.isArray(output) ? output[0] : output) as Rollup.RollupOutput;
}

// Everything test-only in a built page: a module of the fake, a file made
// from the recorded answers, a recorded answer's name in any file's text.
function testOnlyIn(output: Rollup.RollupOutput): string[] {
  const found: string[] = [];
  for (const item of output.output) {
    if (item.type === "chunk") {
      for (const id of item.moduleIds) if (id.startsWith(join(bridge, "fake")) || id.includes("recorded-answers")) found.push(`module ${id}`);
    } else if ([...item.names, ...item.originalFileNames].some((name) => name.includes("recorded-answers"))) {
      found.push(`file ${item.fileName}`);
    }
    const text = item.type === "chunk" ? item.code : typeof item.source === "string" ? item.source : new TextDecoder().decode(item.source);
    const key = answerKeys.find((k) => text.includes(`"${k}"`));
    if (key) found.push(`${item.fileName} holds the recorded answer "${key}"`);
  }
  return found;
}

describe("the built page", () => {
  it("holds no module of the fake and no recorded answer", async () => {
    expect(testOnlyIn(await bundle())).toEqual([]);
  });

  // Each spelling below passes the compiler and the bundler; each must be
  // seen in what they produce.
  it.each([
    ["a dynamic import with a comment", `void import(/* x */ "${bridge}/fake").then((m) => console.log(m));`],
    ["a static import with a comment", `import { FakeShell } from /* x */ '${bridge}/fake';\nconsole.log(FakeShell);`],
    ["the answers as a file's address", `console.log(new URL('${bridge}/recorded-answers.json', import.meta.url));`],
    ["the answers as JSON", `import a from "${bridge}/recorded-answers.json";\nconsole.log(a);`],
  ])("sees %s planted in an entry", async (_, text) => {
    const dir = mkdtempSync(join(tmpdir(), "built-page-"));
    try {
      writeFileSync(join(dir, "plant.ts"), text);
      expect(testOnlyIn(await bundle(join(dir, "plant.ts")))).not.toEqual([]);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
