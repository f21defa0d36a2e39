import { keyOf } from "./keys";

// Tab from the window's last control goes round to its first, and Shift+Tab
// from the first to the last: left to the engine, the focus would leave the
// page for the window itself, a stop that shows nothing.
const TABBABLE = "a[href], button, input, select, textarea, iframe, summary, [tabindex], [contenteditable='true']";

const drawn = (e: HTMLElement) => e.getClientRects().length > 0;

function tabStops(root: ParentNode, shown: (e: HTMLElement) => boolean = drawn): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(TABBABLE)).filter(
    (e) => e.tabIndex >= 0 && !(e as HTMLButtonElement).disabled && !e.closest("[hidden], [inert]") && shown(e),
  );
}

// Handles a Tab keydown at either end of the page's controls; true when it did.
export function wrapTab(e: KeyboardEvent, root: ParentNode = document, shown?: (e: HTMLElement) => boolean): boolean {
  if (keyOf(e) !== "Tab" || e.ctrlKey || e.altKey || e.metaKey || e.defaultPrevented) return false;
  const stops = tabStops(root, shown);
  if (stops.length === 0) return false;
  const [first, last] = [stops[0], stops[stops.length - 1]];
  const at = document.activeElement;
  const to = e.shiftKey ? (at === first ? last : null) : at === last ? first : null;
  if (!to) return false;
  e.preventDefault();
  to.focus();
  return true;
}
