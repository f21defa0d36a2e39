// The update's state and its calls to the updater: check, download with
// progress, install, then the restart (the safe shutdown runs before the new
// version starts).
import { signal } from "@preact/signals";
import { bridge } from "../../bridge/core";
import { UPDATE_PROGRESS_EVENT, type UpdateProgress, updater } from "../../bridge/shell";
import type { UpdateInfo } from "../../bridge/types";
import { saveNow, updatePrefs } from "../../state/store";
import type { MessageKey } from "../../i18n/en";
import { runShutdown } from "../shutdown/model";

type Step = "idle" | "checking" | "none" | "available" | "downloading" | "ready" | "installing" | "installed" | "failed";
export type Op = "check" | "download" | "install";
// A failed step: what failed and why, in the user's words; the core's text
// stays for the detail line.
export interface UpdateFailure {
  op: Op;
  reason: MessageKey;
  code: string;
}
export const update = signal<{ step: Step; info: UpdateInfo | null; done: number; total: number | null; error: UpdateFailure | null }>({
  step: "idle",
  info: null,
  done: 0,
  total: null,
  error: null,
});

// The updater's texts, read as the reasons a person understands.
const REASONS: Array<[RegExp, MessageKey]> = [
  [/^the release manifest could not be fetched: HTTP /, "updates.why.server"],
  [/^the release manifest could not be fetched/, "updates.why.offline"],
  [/^cannot read the downloaded package|^cannot create a private download folder/, "updates.why.disk"],
  [/manifest is malformed|names no valid version|running version is not a valid/, "updates.why.manifest"],
  [/not https/, "updates.why.insecure"],
  [/^no update key is configured|^the plugin settings |^the update key in /, "updates.why.notConfigured"],
  [/signature|^the package is refused/, "updates.why.signature"],
  [/cannot update itself/, "updates.why.notInstalled"],
  [/already installed|only a newer version/, "updates.why.current"],
  [/^no update to download|^no verified download/, "updates.why.order"],
];

export function updateFailure(op: Op, e: unknown): UpdateFailure {
  const code = e instanceof Error ? e.message : String(e);
  const reason = REASONS.find(([re]) => re.test(code))?.[1] ?? "updates.why.unknown";
  return { op, reason, code };
}

function failed(op: Op, e: unknown): void {
  update.value = { ...update.value, step: "failed", error: updateFailure(op, e) };
}

export async function checkUpdate(): Promise<void> {
  update.value = { ...update.value, step: "checking", error: null };
  try {
    const info = await updater.check();
    update.value = { ...update.value, step: info ? "available" : "none", info };
    updatePrefs({ pendingUpdateVersion: info?.version ?? null });
  } catch (e) {
    failed("check", e);
  }
}

export async function downloadUpdate(): Promise<void> {
  update.value = { ...update.value, step: "downloading", done: 0, total: null };
  const stop = await bridge().listen(UPDATE_PROGRESS_EVENT, (p) => {
    const pr = p as UpdateProgress;
    update.value = { ...update.value, done: pr.downloaded, total: pr.total };
  });
  try {
    await updater.download();
    update.value = { ...update.value, step: "ready" };
  } catch (e) {
    failed("download", e);
  } finally {
    stop();
  }
}

export async function installUpdate(): Promise<void> {
  update.value = { ...update.value, step: "installing" };
  try {
    await updater.install();
    update.value = { ...update.value, step: "installed" };
  } catch (e) {
    failed("install", e);
  }
}

// The restart goes through the shutdown view first.
export async function restartNow(): Promise<void> {
  await saveNow();
  await runShutdown(() => updater.restart());
}
