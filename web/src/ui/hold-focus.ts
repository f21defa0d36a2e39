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
  };
}

// Whether a message came from a frame inside `box`, or from a frame inside
// one of those (the engine's PDF viewer draws a document in a frame of its own).
export function fromFrameIn(box: HTMLElement | null, source: MessageEventSource | null): boolean {
  const frames = Array.from(box?.querySelectorAll("iframe") ?? [], (f) => f.contentWindow);
  for (let w = source as Window | null; w && w !== window; w = w.parent === w ? null : w.parent) if (frames.includes(w)) return true;
  return false;
}
