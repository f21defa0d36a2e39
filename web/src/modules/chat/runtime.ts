// The local runtime as the chat knows it: the model a chat uses among those
// the runtime has. The runtime is asked at the start, again after any local
// call that worked while the status said otherwise, and every 30 s while it
// says not running; the Models view asks it too.
import { effect, untracked } from "@preact/signals";
import { prefs } from "../../state/store";
import { detectRuntime } from "../models/model";
import { currentMeta } from "../sessions/model";
import { localModel, localModels, runtimeStatus } from "../../state/choices";

export const RUNTIME_RECHECK_MS = 30000;

// The chat's model among `names`: the one on screen while the runtime still
// has it, else the open chat's own, the one chosen last, or the first. A
// runtime that is away lists nothing: the choice stays for its return.
export function pickModel(names: string[]): string {
  if (!names.length) return localModel.value;
  const meta = currentMeta();
  const own = meta?.engineChoice === "local" ? meta.model : null;
  return [localModel.value, own, prefs.value?.selectedLocalModel, names[0]].find((m) => m && names.includes(m)) ?? "";
}

// Whichever view asked the runtime, a new list of models picks the chat's
// model again: after an outage emptied the list, its return brings it back.
effect(() => {
  const names = localModels.value;
  untracked(() => (localModel.value = pickModel(names)));
});

// A local call answered: a status still saying otherwise is out of date.
export function runtimeAnswered(): void {
  if (runtimeStatus.value !== "detected") void detectRuntime();
}

// Asks again every 30 s while the runtime is not running; the returned
// function stops it.
export function watchRuntime(): () => void {
  const id = setInterval(() => {
    if (runtimeStatus.value !== "detected") void detectRuntime();
  }, RUNTIME_RECHECK_MS);
  return () => clearInterval(id);
}
