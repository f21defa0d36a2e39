import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { type Plugin, type Rollup, build } from "vite";
import { defineConfig } from "vitest/config";

// The version is written once, in the project's CMakeLists.txt; the core takes
// it from there too.
const cmake = readFileSync(new URL("../CMakeLists.txt", import.meta.url), "utf8");
const version = /^project\(ormalux VERSION ([0-9.]+)/m.exec(cmake)?.[1];
if (!version) throw new Error("no project version in CMakeLists.txt");

const define = { __ORMALUX_VERSION__: JSON.stringify(version) };
const web = new URL(".", import.meta.url).pathname;

// The first screen is in the page's HTML: a template of each, rendered by
// the page's own modules (scripts/first-screens.mjs), and the plain script
// that paints the one the shell's state names before the page's script is
// read (src/first-screen/paint.ts, built on its own as one classic script).
// That script also loads the page's script, once the first screen is on
// screen: a module in the document would run as soon as the document is
// parsed and hold the first frame for as long as it compiles and runs.
function firstScreen(): Plugin {
  let templates = "";
  let script = "";
  return {
    name: "ormalux-first-screen",
    apply: "build",
    async buildStart() {
      const built = (await build({
        configFile: false,
        root: web,
        logLevel: "silent",
        publicDir: false,
        define,
        build: {
          write: false,
          target: "es2022",
          lib: { entry: "src/first-screen/paint.ts", formats: ["iife"], name: "ormaluxFirstScreen" },
        },
      })) as Rollup.RollupOutput[];
      const code = built[0].output[0].code;
      const fileName = `assets/first-screen-${createHash("sha256").update(code).digest("hex").slice(0, 8)}.js`;
      this.emitFile({ type: "asset", fileName, source: code });
      const screens = JSON.parse(execFileSync(process.execPath, ["scripts/first-screens.mjs"], { cwd: web, encoding: "utf8" })) as Record<string, string>;
      templates = Object.entries(screens)
        .map(([id, markup]) => `<template id="${id}">${markup}</template>`)
        .join("");
      script = `/${fileName}`;
    },
    transformIndexHtml: {
      order: "post",
      handler(html) {
        const page = /\s*<script type="module" crossorigin src="([^"]+)"><\/script>/.exec(html);
        if (!page) throw new Error("the built page has no module script for the first screen's script to load");
        return html
          .replace(page[0], "")
          .replace('<div id="app"></div>', `<div id="app"></div>${templates}<script src="${script}" data-page-script="${page[1]}"></script>`);
      },
    },
  };
}

// The page's script, the Markdown renderer's (loaded after the first frame),
// the first screen's script and one style sheet: the shell embeds exactly
// what lands in dist/.
export default defineConfig({
  base: "/",
  define,
  plugins: [firstScreen()],
  esbuild: { jsx: "automatic", jsxImportSource: "preact", legalComments: "none" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    target: "es2022",
  },
  test: {
    environment: "happy-dom",
    globals: true,
    // A test's work (a 200-message conversation, a whole page) takes what the
    // machine gives it: on a busy or two-core machine several times the
    // quiet figure, so no test is cut off by a default meant for quick ones.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    setupFiles: ["src/test-timers.ts"],
  },
});
