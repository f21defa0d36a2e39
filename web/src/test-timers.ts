// Set up before every test file: each timer belongs to the test that set it.
// An interval still running when its test ends is stopped there (it would go
// on into the next tests, and past the test page's end, where the page's
// globals are gone); a timer that throws says which test set it.
import { afterAll, afterEach, expect } from "vitest";

type Timers = Pick<typeof globalThis, "setInterval" | "clearInterval" | "setTimeout">;

const running = new Map<unknown, string>();

const owner = () => expect.getState().currentTestName ?? "the file's own set-up";

export function named(callback: unknown, setBy: string): unknown {
  if (typeof callback !== "function") return callback;
  return (...args: unknown[]) => {
    try {
      return callback(...args);
    } catch (e) {
      throw new Error(`a timer set by "${setBy}" failed: ${e instanceof Error ? e.message : String(e)}`, { cause: e });
    }
  };
}

function ownTimers(host: Timers): void {
  const { setInterval: every, clearInterval: clear, setTimeout: after } = host;
  host.setInterval = ((callback: unknown, ms?: number, ...args: unknown[]) => {
    const setBy = owner();
    const id = (every as (...a: unknown[]) => unknown)(named(callback, setBy), ms, ...args);
    running.set(id, setBy);
    return id;
  }) as Timers["setInterval"];
  host.clearInterval = ((id: unknown) => {
    running.delete(id);
    (clear as (id: unknown) => void)(id);
  }) as Timers["clearInterval"];
  host.setTimeout = ((callback: unknown, ms?: number, ...args: unknown[]) =>
    (after as (...a: unknown[]) => unknown)(named(callback, owner()), ms, ...args)) as Timers["setTimeout"];
}

// A file that runs in plain node (the built page's test) has no window.
const page = typeof window === "undefined" ? undefined : window;
if (page) ownTimers(page);
if (globalThis.setInterval !== page?.setInterval) ownTimers(globalThis);

export const intervalsRunning = () => running.size;

afterEach(() => {
  for (const id of [...running.keys()]) (page ?? globalThis).clearInterval(id as number);
});

// The Markdown renderer's script loads after the first frame; a file whose
// last test drew a text may end before it has, and the script would then run
// on a page that is gone. A file without a page has nothing to draw.
afterAll(() => (page ? import("./ui/markdown-render") : undefined));
