// The safe shutdown's state and its calls to the core: on
// "orma://shutdown-started" the page runs the cascade, gathers its stages and
// outcome, and closes the window no sooner than 1.5 s after the start.
import { signal } from "@preact/signals";
import { shell } from "../../bridge/commands";
import { bridge } from "../../bridge/core";
import { ignoreFailure } from "../../bridge/ignore-failure";
import { appWindow } from "../../bridge/shell";
import type { ShutdownOutcome } from "../../bridge/types";
import { saveNow } from "../../state/store";
import { endRunningTurn } from "../chat/turn";

export const SHUTDOWN_STARTED = "orma://shutdown-started";
export const SHUTDOWN_STAGE = "orma://shutdown-stage";
export const MIN_VIEW_MS = 1500;

export interface Stage {
  stage: string;
  status: string;
}
export const shutdown = signal<{ stages: Stage[]; outcome: ShutdownOutcome | null } | null>(null);

// The core reports a stage as it starts and again with its result: one row a
// stage, in the order they started, showing the latest status.
function withStage(stages: Stage[], s: Stage): Stage[] {
  return stages.some((x) => x.stage === s.stage) ? stages.map((x) => (x.stage === s.stage ? s : x)) : [...stages, s];
}

// Runs the cascade once; `close` is the window's close (tests pass their own).
// A chat turn still running is stopped and kept first, so that the core's
// cascade, which ends with the close receipt, comes after its last write.
export async function runShutdown(close: () => Promise<unknown> = appWindow.close, now = () => performance.now()): Promise<ShutdownOutcome> {
  const began = now();
  shutdown.value = { stages: [], outcome: null };
  const stop = await bridge().listen(SHUTDOWN_STAGE, (p) => {
    const s = p as Stage;
    const cur = shutdown.value;
    if (cur) shutdown.value = { ...cur, stages: withStage(cur.stages, s) };
  });
  await endRunningTurn();
  // Never fails: what the core could not write stays in the browser-storage copy.
  await saveNow();
  let outcome: ShutdownOutcome;
  try {
    outcome = await shell.shutdownSafely();
  } catch {
    outcome = "cascade_error";
  }
  stop();
  const cur = shutdown.value;
  shutdown.value = { stages: cur?.stages ?? [], outcome };
  const wait = Math.max(0, MIN_VIEW_MS - (now() - began));
  await new Promise((r) => setTimeout(r, wait));
  await close().catch(ignoreFailure("the core has ended its work; a window that cannot close itself shows the outcome until the process ends"));
  return outcome;
}

export async function watchShutdown(): Promise<void> {
  let started = false;
  await bridge().listen(SHUTDOWN_STARTED, () => {
    if (started) return;
    started = true;
    void runShutdown();
  });
}
