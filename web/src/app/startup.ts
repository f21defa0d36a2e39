// Start-up in its fixed order: self-healing first (the data folders must
// exist before anything reads them), then the state with its browser-storage
// fallback, the preferences applied, the window geometry restored and kept.
import { shell } from "../bridge/commands";
import { ignoreFailure } from "../bridge/ignore-failure";
import { appWindow } from "../bridge/shell";
import type { ShellPreferences } from "../bridge/types";
import { setLocale, t } from "../i18n/i18n";
import { applyAppearance } from "../state/appearance";
import { phaseFor } from "../state/phase";
import { defaultState, loadState, notify, phase, setState, updatePrefs } from "../state/store";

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

const GEOMETRY = "a window the window manager places itself is as usable as a restored one";

export async function restoreGeometry(p: ShellPreferences): Promise<void> {
  if (p.windowWidth && p.windowHeight) {
    await appWindow.setSize({ width: p.windowWidth, height: p.windowHeight }).catch(ignoreFailure(GEOMETRY));
  }
  if (p.windowX !== null && p.windowY !== null) {
    await appWindow.setPosition({ x: p.windowX, y: p.windowY }).catch(ignoreFailure(GEOMETRY));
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

