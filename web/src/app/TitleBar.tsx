// The window's own title bar: a drag region, the window menu and the three
// window buttons.
import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { ignoreFailure } from "../bridge/ignore-failure";
import { appWindow } from "../bridge/shell";
import { t } from "../i18n/i18n";
import { Menu } from "../ui/controls";
import { Icon } from "../ui/icons";

export const DEFAULT_SIZE = { width: 1280, height: 820 };
// A window manager may refuse a move or a size; the window stays as it is and
// the page works the same.
const WINDOW_OPTIONAL = "the window manager may refuse a window operation";

export async function resetWindow(): Promise<void> {
  await appWindow.setFullscreen(false).catch(ignoreFailure(WINDOW_OPTIONAL));
  // A window manager that cannot say is taken as not maximised; the size and
  // the centring below apply all the same.
  if (await appWindow.isMaximized().catch(() => false)) await appWindow.toggleMaximize().catch(ignoreFailure(WINDOW_OPTIONAL));
  await appWindow.setSize(DEFAULT_SIZE).catch(ignoreFailure(WINDOW_OPTIONAL));
  await appWindow.center().catch(ignoreFailure(WINDOW_OPTIONAL));
}

export function TitleBar({ subtitle }: { subtitle?: string }) {
  const menuOpen = useSignal(false);
  useEffect(() => {
    if (!menuOpen.value) return;
    const close = (e: MouseEvent) => {
      if (!(e.target as Element).closest(".window-menu")) menuOpen.value = false;
    };
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [menuOpen.value]);

  const run = (f: () => Promise<unknown>) => () => {
    menuOpen.value = false;
    void f().catch(ignoreFailure(WINDOW_OPTIONAL));
  };
  return (
    <header class="titlebar">
      <div class="window-menu" data-no-drag>
        <button
          type="button"
          class="brand"
          aria-haspopup="menu"
          aria-expanded={menuOpen.value}
          aria-label={t("window.menu")}
          onClick={() => (menuOpen.value = !menuOpen.value)}
        >
          <span class="brand-mark" aria-hidden="true" />
          <span class="brand-name">Ormalux</span>
          <Icon name="chevron" size={14} class="icon brand-chevron" />
        </button>
        {menuOpen.value && (
          <Menu onClose={() => (menuOpen.value = false)}>
            <button type="button" role="menuitem" onClick={run(async () => appWindow.setFullscreen(!(await appWindow.isFullscreen())))}>
              {t("window.fullscreen")}
              <kbd>F11</kbd>
            </button>
            <button type="button" role="menuitem" onClick={run(resetWindow)}>
              {t("window.reset")}
            </button>
          </Menu>
        )}
      </div>
      <div class="titlebar-title">{subtitle}</div>
      <div class="window-buttons">
        <button type="button" class="window-button" aria-label={t("window.minimize")} title={t("window.minimize")} onClick={run(appWindow.minimize)}>
          <Icon name="minimize" size={16} />
        </button>
        <button type="button" class="window-button" aria-label={t("window.maximize")} title={t("window.maximize")} onClick={run(appWindow.toggleMaximize)}>
          <Icon name="maximize" size={13} />
        </button>
        <button type="button" class="window-button close" aria-label={t("window.close")} title={t("window.close")} onClick={run(appWindow.close)}>
          <Icon name="close" size={16} />
        </button>
      </div>
    </header>
  );
}
