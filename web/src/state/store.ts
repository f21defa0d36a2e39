// The page's shared state: the shell state document, where the user is
// (first run, sign-in, workbench), the module shown and the notices.
import { computed, signal } from "@preact/signals";
import { workspace } from "../bridge/commands";
import type { DeepFreezeState, ShellPreferences } from "../bridge/types";
import { errorDetail, errorWords } from "../i18n/errors";
import { CONSENT_VERSION, type Phase } from "./phase-of";
import { LOCK_FALLBACK } from "./preferences";

export { CONSENT_VERSION, type Phase };

export type ModuleId = "chat" | "personas" | "models" | "knowledge" | "privacy" | "keys" | "audit" | "settings";

export const MODULES: ModuleId[] = ["chat", "personas", "models", "knowledge", "privacy", "keys", "audit", "settings"];

declare const __ORMALUX_VERSION__: string;
export const APP_VERSION = __ORMALUX_VERSION__;
const STORAGE_KEY = "ormalux.deep-freeze-state";

export const state = signal<DeepFreezeState | null>(null);
export const phase = signal<Phase>("booting");
// Why the sign-in card is shown: a new start, the user's own lock, or the
// idle time-out.
export type LockReason = "start" | "manual" | "idle";
export const lockReason = signal<LockReason>("start");
export const activeModule = signal<ModuleId>("chat");

// The module a stored preference names; the default "command_center", and
// any id this page does not have, name the first one.
export function moduleFor(id: string | undefined): ModuleId {
  return MODULES.find((m) => m === id) ?? MODULES[0];
}
export const prefs = computed<ShellPreferences | null>(() => state.value?.preferences ?? null);
export const profileId = computed(() => state.value?.profile.profileId || "local");

export type NoticeTone = "info" | "success" | "warning" | "error";
export interface Notice {
  id: number;
  tone: NoticeTone;
  title: string;
  body?: string;
  detail?: string;
  action?: { label: string; run: () => void };
}
export const notices = signal<Notice[]>([]);
let noticeId = 1;

export function notify(n: Omit<Notice, "id">, timeoutMs = n.tone === "error" ? 12000 : 6000): number {
  const id = noticeId++;
  notices.value = [...notices.value, { ...n, id }];
  if (timeoutMs > 0) setTimeout(() => dismiss(id), timeoutMs);
  return id;
}

export function dismiss(id: number): void {
  notices.value = notices.value.filter((n) => n.id !== id);
}

// A failed action's notice: what failed, the table's words for why, and the
// code in the detail line.
export function reportError(title: string, e: unknown): void {
  notify({ tone: "error", title, body: errorWords(e) ?? undefined, detail: errorDetail(e) });
}

// The browser-storage copy stands in whenever the core cannot read or write
// the state file.
export function storedCopy(): DeepFreezeState | null {
  try {
    const raw = localStorage.getItem(STORAGE_KEY);
    return raw ? (JSON.parse(raw) as DeepFreezeState) : null;
  } catch {
    return null;
  }
}

function keepCopy(s: DeepFreezeState): void {
  try {
    localStorage.setItem(STORAGE_KEY, JSON.stringify(s));
  } catch {
    // storage full or unavailable: the core's file is the record
  }
}

// The state as read, and whether the core's file was there but could not be
// read as one (the core sets it aside before it writes the next one).
export async function loadState(answer: Promise<DeepFreezeState>): Promise<{ state: DeepFreezeState | null; damaged: boolean }> {
  try {
    const s = await answer;
    keepCopy(s);
    return { state: s, damaged: false };
  } catch (e) {
    const why = e instanceof Error ? e.message : String(e);
    const damaged = why.includes("Failed to parse Dovi Varoru state") || why.includes("did not contain valid UTF-8");
    return { state: storedCopy(), damaged };
  }
}

let saveTimer: ReturnType<typeof setTimeout> | null = null;
let saving: Promise<void> = Promise.resolve();

// Saves the document now (the core's answer is what was written).
export function saveNow(): Promise<void> {
  if (saveTimer) {
    clearTimeout(saveTimer);
    saveTimer = null;
  }
  const s = state.value;
  if (!s) return saving;
  keepCopy(s);
  saving = saving.then(async () => {
    try {
      const written = await workspace.save(s);
      // Keep what the page changed meanwhile; take the core's own fields. The
      // same fields again change nothing: a new document would draw the whole
      // page again, in the middle of an answer too.
      const cur = state.value;
      if (
        cur &&
        (cur.schemaVersion !== written.schemaVersion ||
          cur.aiConsentVersion !== written.aiConsentVersion ||
          cur.profile.hasLocalCredential !== written.profile.hasLocalCredential)
      ) {
        state.value = {
          ...cur,
          schemaVersion: written.schemaVersion,
          aiConsentVersion: written.aiConsentVersion,
          profile: { ...cur.profile, hasLocalCredential: written.profile.hasLocalCredential },
        };
      }
    } catch {
      // the browser-storage copy holds it
    }
  });
  return saving;
}

export function updatePrefs(change: Partial<ShellPreferences>, delayMs = 400): void {
  const s = state.value;
  if (!s) return;
  state.value = { ...s, preferences: { ...s.preferences, ...change } };
  if (saveTimer) clearTimeout(saveTimer);
  saveTimer = setTimeout(() => void saveNow(), delayMs);
}

// Shows a module; the page opens on it again at the next start.
export function showModule(m: ModuleId): void {
  if (activeModule.value === m) return;
  activeModule.value = m;
  updatePrefs({ lastActiveModule: m });
}

export function setState(next: DeepFreezeState): void {
  state.value = next;
  keepCopy(next);
}

// The document of a first start, before the user has chosen anything.
export function defaultState(): DeepFreezeState {
  return {
    schemaVersion: 1,
    aiConsentVersion: CONSENT_VERSION,
    preferences: {
      locale: "en",
      themeMode: "cold_chrome_blood",
      accent: "blood_red",
      fontFamily: "atkinson",
      fontSize: "md",
      textScale: 100,
      dyslexiaAssist: false,
      reducedMotion: false,
      lockoutTimeout: LOCK_FALLBACK,
      idleLockScreen: true,
      lastActiveModule: "command_center",
      focusDeckVisible: true,
      chatMode: "local",
      selectedLocalModel: null,
      privacyFilterModel: null,
      localModelSyncKeepAlive: null,
      localModelSyncOnBoot: false,
      activePersonaId: null,
      customPersonaPaths: [],
      activeSessionId: null,
      activeCorpusId: null,
      ragEnabledForActiveSession: false,
      privacyFilter: {
        scrubberModel: "ORMA_PII_BUILTIN_v1",
        customPatternCount: 0,
        piiBypassEnabled: false,
        piiBypassExpiresAt: null,
        piiBypassDurationDays: null,
        confirmBypassEnabled: false,
        confirmBypassExpiresAt: null,
        confirmBypassDurationDays: null,
        injectionGuardModel: "INJECTION_GUARD_OFF",
      },
      defaultRouteDestination: "local",
      defaultInferenceMode: "lens",
      updateCheckEnabled: false,
      pendingUpdateVersion: null,
      inspectorOpen: false,
      sidebarOpen: true,
      windowWidth: null,
      windowHeight: null,
      windowX: null,
      windowY: null,
      firstRunLanguageChosen: false,
      telemetryHudEnabled: false,
    },
    consent: null,
    profile: { profileId: "", displayName: "", authStatus: "signed_out", hasLocalCredential: false, linkedAccount: null },
  };
}
