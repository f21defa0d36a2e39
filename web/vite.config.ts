import { readFileSync } from "node:fs";
import { defineConfig } from "vitest/config";

// The version is written once, in the project's CMakeLists.txt; the core takes
// it from there too.
const cmake = readFileSync(new URL("../CMakeLists.txt", import.meta.url), "utf8");
const version = /^project\(ormalux VERSION ([0-9.]+)/m.exec(cmake)?.[1];
if (!version) throw new Error("no project version in CMakeLists.txt");

// The page's script, the Markdown renderer's (loaded after the first frame)
// and one style sheet: the shell embeds exactly what lands in dist/.
export default defineConfig({
  base: "/",
  define: { __ORMALUX_VERSION__: JSON.stringify(version) },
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
