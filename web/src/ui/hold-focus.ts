// While a dialog is open nothing behind it can be reached: every element
// beside the dialog's line of ancestors is inert (no focus, no click, no key)
// until the dialog closes, and the focus then goes back to what opened it.
// The window's title bar is the window's frame, not the page behind: it
// stays usable, so the window can still be moved and closed.
const FRAME = ".titlebar";

export function holdFocus(dialog: HTMLElement): () => void {
  const at = document.activeElement;
  const opener = at instanceof HTMLElement && at !== document.body && !dialog.contains(at) ? at : null;
  const made: Element[] = [];
  for (let e: Element = dialog; e.parentElement && e !== document.body; e = e.parentElement) {
    for (const beside of Array.from(e.parentElement.children)) {
      if (beside === e || beside.hasAttribute("inert") || beside.matches(FRAME) || beside.tagName === "SCRIPT") continue;
      beside.setAttribute("inert", "");
      made.push(beside);
    }
  }
  return () => {
    for (const e of made) e.removeAttribute("inert");
    if (opener?.isConnected && !opener.closest("[inert]")) opener.focus();
    else focusHome();
  };
}

// Where the keyboard goes when nothing holds it (the control that opened a
// dialog is gone, the sign-in form has made way for the workbench): the
// module's main control, marked `data-focus-home` (the chat's composer), or
// else the first control of the module. A focus the user placed stays.
export function focusHome(): void {
  const at = document.activeElement;
  if (at && at !== document.body) return;
  const controls = "#main button:not([disabled]), #main input:not([disabled]), #main select, #main textarea, #main a[href]";
  const home = document.querySelector<HTMLElement>("[data-focus-home]") ?? document.querySelector<HTMLElement>(controls);
  home?.focus();
}

// Whether a message came from a frame inside `box`, or from a frame inside
// one of those (the engine's PDF viewer draws a document in a frame of its own).
export function fromFrameIn(box: HTMLElement | null, source: MessageEventSource | null): boolean {
  const frames = Array.from(box?.querySelectorAll("iframe") ?? [], (f) => f.contentWindow);
  for (let w = source as Window | null; w && w !== window; w = w.parent === w ? null : w.parent) if (frames.includes(w)) return true;
  return false;
}
