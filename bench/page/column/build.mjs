// Builds the column reference page of the page benchmark from the product's
// own modules and style sheets, with the page's Vite, into OUT_DIR.
//   node bench/page/column/build.mjs OUT_DIR
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";

const here = new URL(".", import.meta.url).pathname;
const { build } = await import(pathToFileURL(createRequire(`${here}../../../web/package.json`).resolve("vite")).href);
await build({
  configFile: false,
  root: here,
  base: "/",
  logLevel: "warn",
  // The product's modules name the version; this page has none of its own.
  define: { __ORMALUX_VERSION__: JSON.stringify("column-reference") },
  esbuild: {
    jsx: "automatic",
    jsxImportSource: "preact",
    legalComments: "none",
  },
  build: {
    outDir: process.argv[2],
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    target: "es2022",
  },
});
