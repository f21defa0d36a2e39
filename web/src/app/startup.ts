// Start-up: the state with its browser-storage fallback and the preferences
// applied make the first screen; self-healing's verdict and the window's
// restored geometry come after it, and neither holds it up.
import { type StartCommands, sendStartCommands } from "../bridge/commands";
import { ignoreFailure } from "../bridge/ignore-failure";
import { appWindow } from "../bridge/shell";
import type { ShellPreferences } from "../bridge/types";
import { setLocale, t } from "../i18n/i18n";
import { applyAppearance } from "../state/appearance";
import { readPreferences } from "../state/preferences";
import { phaseFor } from "../state/phase-of";
import { activeModule, defaultState, loadState, moduleFor, notify, phase, prefs, setState, state, updatePrefs } from "../state/store";

// Answers whether folders or files had to be made again; warnings are shown at once.
export async function selfHeal(answer: StartCommands["healing"]): Promise<boolean> {
  try {
    const r = await answer;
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

const GEOMETRY = "a window the window manager places itself is as usable as a restored one";

export async function restoreGeometry(p: ShellPreferences): Promise<void> {
  const { windowSize, windowPosition } = readPreferences(p);
  if (windowSize) await appWindow.setSize(windowSize).catch(ignoreFailure(GEOMETRY));
  if (windowPosition) await appWindow.setPosition(windowPosition).catch(ignoreFailure(GEOMETRY));
}

// How long after the last resize or move the geometry is stored, and how
// often the position is looked at (a move raises no event in the page).
export const GEOMETRY_SETTLE_MS = 500;
const MOVE_POLL_MS = 500;

// Saves the logical size and position a moment after the user stops moving;
// answers the step that stops watching.
export function keepGeometry(): () => void {
  let timer: number | null = null;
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
  const settle = () => {
    if (timer) window.clearTimeout(timer);
    timer = window.setTimeout(() => void save(), GEOMETRY_SETTLE_MS);
  };
  window.addEventListener("resize", settle);
  let at = [window.screenX, window.screenY];
  const poll = window.setInterval(() => {
    if (window.screenX === at[0] && window.screenY === at[1]) return;
    at = [window.screenX, window.screenY];
    settle();
  }, MOVE_POLL_MS);
  return () => {
    window.clearInterval(poll);
    if (timer) window.clearTimeout(timer);
    window.removeEventListener("resize", settle);
  };
}

// What start() leaves running: self-healing's verdict, shown when it comes,
// the window put back where it was (`placed`), and the watchers of the
// window and the desktop's theme, until `stop`.
export interface Started {
  healed: Promise<void>;
  placed: Promise<void>;
  stop: () => void;
}

// `sent`: the two first commands, sent already (the page's first module
// sends them before the rest of its script is evaluated). Answers once the
// first screen's phase is set: from the state read alone.
export async function start(sent: StartCommands = sendStartCommands()): Promise<Started> {
  // The state read is the only answer the first screen waits for;
  // self-healing's verdict (a check of the whole day's audit chain) is shown
  // when it comes, however long the day.
  const healing = selfHeal(sent.healing);
  const read = await loadState(sent.loading);
  const loaded = read.state ?? defaultState();
  // The start-up figure's stage: the state is read.
  performance.mark("ormalux:state-read");
  // On the very first start every folder is new: that is set-up, not a repair.
  const ranBefore = loaded.preferences.firstRunLanguageChosen;
  const healed = healing.then((repaired) => {
    if (repaired && ranBefore) notify({ tone: "info", title: t("startup.repaired") });
  });
  setState(loaded);
  // The page opens on the module shown last.
  activeModule.value = moduleFor(loaded.preferences.lastActiveModule);
  // A profile made before has had its language chosen: no first-run chooser.
  if (!loaded.preferences.firstRunLanguageChosen && loaded.profile.hasLocalCredential) updatePrefs({ firstRunLanguageChosen: true });
  setLocale(loaded.preferences.locale);
  // A settings file that could not be read is said so, with where it is kept.
  if (read.damaged) notify({ tone: "error", title: t(read.state ? "startup.stateDamagedCopy" : "startup.stateDamaged"), body: t("startup.stateKept") });
  applyAppearance(loaded.preferences);
  // The system theme follows the desktop while the page runs.
  const desktopTheme = window.matchMedia?.("(prefers-color-scheme: light)");
  const followTheme = () => {
    if (prefs.value) applyAppearance(prefs.value);
  };
  desktopTheme?.addEventListener?.("change", followTheme);
  // A new start always asks for the password again.
  phase.value = phaseFor(state.value ?? loaded, false);
  // The window is put back after the first screen is set, and watched from
  // then on, so that the restore's own resize is not taken for the user's.
  let stopped = false;
  let stopGeometry = () => {};
  const placed = restoreGeometry(loaded.preferences).then(() => {
    if (!stopped) stopGeometry = keepGeometry();
  });
  const stop = () => {
    stopped = true;
    stopGeometry();
    desktopTheme?.removeEventListener?.("change", followTheme);
  };
  return { healed, placed, stop };
}
