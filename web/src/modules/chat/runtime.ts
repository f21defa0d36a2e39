// The local runtime as the page knows it: its status and the models a chat
// can use. Asked at the start, again after any local call that worked while
// the status said otherwise, and every 30 s while it says not running.
import { inference } from "../../bridge/commands";
import { prefs } from "../../state/store";
import { chatModelNames } from "../models/kinds";
import { localModel, localModels, runtimeStatus } from "../../state/choices";

export const RUNTIME_RECHECK_MS = 30000;

export async function detectRuntime(): Promise<void> {
  try {
    const d = await inference.detect();
    runtimeStatus.value = d.status;
    // Embedding models cannot chat: the chat's picker leaves them out.
    localModels.value = chatModelNames(d.models);
    const chosen = prefs.value?.selectedLocalModel;
    if (chosen && localModels.value.includes(chosen)) localModel.value = chosen;
    else if (!localModel.value || !localModels.value.includes(localModel.value)) localModel.value = localModels.value[0] ?? "";
  } catch {
    runtimeStatus.value = "unreachable";
  }
}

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
