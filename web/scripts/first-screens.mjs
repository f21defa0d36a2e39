// Prints the page's first screens (a JSON object: template id to markup) as
// the page renders them, for the build to write into the page's HTML. The
// page's modules run in a document of happy-dom, loaded through Vite with the
// page's own configuration.
import { Window } from "happy-dom";
import { createServer } from "vite";

const web = new URL("..", import.meta.url).pathname;
const window = new Window({ url: "http://localhost/", width: 1280, height: 820 });
for (const key of Object.getOwnPropertyNames(window)) {
  if (!(key in globalThis)) globalThis[key] = window[key];
}
for (const key of [
  "window",
  "document",
  "navigator",
  "localStorage",
  "location",
  "Event",
  "EventTarget",
  "CustomEvent",
  "requestAnimationFrame",
  "cancelAnimationFrame",
]) {
  Object.defineProperty(globalThis, key, { value: window[key] ?? window, configurable: true, writable: true });
}
globalThis.window = window;

const server = await createServer({
  root: web,
  configFile: new URL("../vite.config.ts", import.meta.url).pathname,
  logLevel: "silent",
  appType: "custom",
  server: { middlewareMode: true, hmr: false, ws: false },
});
try {
  const { firstScreens } = await server.ssrLoadModule("/src/app/first-screens.tsx");
  process.stdout.write(JSON.stringify(firstScreens()));
} finally {
  await server.close();
  await window.happyDOM.close();
}
