// Start-up in its fixed order: self-healing first (the data folders must
// exist before anything reads them), then the state with its browser-storage
// fallback, the preferences applied, the window geometry restored and kept.
import { shell, workspace } from "../bridge/commands";
import { appWindow } from "../bridge/shell";
import type { DeepFreezeState, ShellPreferences } from "../bridge/types";
import { setLocale, t } from "../i18n/i18n";
import { applyAppearance } from "./appearance";
import { CONSENT_VERSION, type Phase, loadState, lockReason, notify, phase, setState, state, updatePrefs } from "./store";

// Answers whether folders or files had to be made again; warnings are shown at once.
export async function selfHeal(): Promise<boolean> {
  try {
    const r = await shell.selfHealing();
    if (r.warnings.length > 0) {
      notify({ tone: "warning", title: t("startup.healWarning"), body: r.warnings.join(" ") }, 0);
      return false;
    }
    return r.repaired;
  } catch {
    // self-healing failing is not a reason to stop
    return false;
  }
}

export function phaseFor(s: DeepFreezeState, signedIn: boolean): Phase {
  if (!s.preferences.firstRunLanguageChosen) return "language";
  if (!s.consent || s.consent.version !== CONSENT_VERSION) return "consent";
  if (!s.profile.hasLocalCredential) return "profile";
  if (!signedIn) return "locked";
  return "workbench";
}

export async function restoreGeometry(p: ShellPreferences): Promise<void> {
  if (p.windowWidth && p.windowHeight) {
    await appWindow.setSize({ width: p.windowWidth, height: p.windowHeight }).catch(() => undefined);
  }
  if (p.windowX !== null && p.windowY !== null) {
    await appWindow.setPosition({ x: p.windowX, y: p.windowY }).catch(() => undefined);
  }
}

// Saves the logical size and position a moment after the user stops moving.
export function keepGeometry(): void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const save = async () => {
    try {
      if (await appWindow.isMaximized()) return;
      if (await appWindow.isFullscreen()) return;
      const [size, pos, scale] = await Promise.all([appWindow.innerSize(), appWindow.outerPosition(), appWindow.scaleFactor()]);
      const k = scale > 0 ? scale : 1;
      updatePrefs({
        windowWidth: Math.round(size.width / k),
        windowHeight: Math.round(size.height / k),
        windowX: Math.round(pos.x / k),
        windowY: Math.round(pos.y / k),
      });
    } catch {
      // the window operations are optional
    }
  };
  window.addEventListener("resize", () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => void save(), 800);
  });
}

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
      lockoutTimeout: 10,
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

export async function start(): Promise<void> {
  // Both commands leave at once: the core runs them one at a time in call
  // order, so the folders are made again before the state is read, and the
  // page waits for one round trip instead of two.
  const healing = selfHeal();
  const loading = loadState();
  const repaired = await healing;
  const loaded = (await loading) ?? defaultState();
  // On the very first start every folder is new: that is set-up, not a repair.
  if (repaired && loaded.preferences.firstRunLanguageChosen) notify({ tone: "info", title: t("startup.repaired") });
  setState(loaded);
  setLocale(loaded.preferences.locale);
  applyAppearance(loaded.preferences);
  await restoreGeometry(loaded.preferences);
  keepGeometry();
  // A new start always asks for the password again.
  phase.value = phaseFor(loaded, false);
}

// The profile's status word as the core saved it after a sign-in change.
export async function signedIn(next: DeepFreezeState): Promise<void> {
  const cur = state.value;
  setState(cur ? { ...next, preferences: cur.preferences, consent: next.consent ?? cur.consent } : next);
  phase.value = phaseFor(state.value!, true);
}

export async function signOut(status: "signed_out" | "session_expired" = "signed_out"): Promise<void> {
  const cur = state.value;
  if (!cur) return;
  const next = { ...cur, profile: { ...cur.profile, authStatus: status } };
  setState(next);
  lockReason.value = status === "session_expired" ? "idle" : "manual";
  phase.value = "locked";
  await workspace.save(next).catch(() => undefined);
}
