// The page's own tooltip, for every element with a data-tip text. The
// window's native tooltip (from a title) stays on screen after a click until
// the pointer moves on, over whatever the click opened; this one goes at the
// press and comes back only after the pointer has left the element.
export function installTooltips(doc: Document = document): () => void {
  const tip = doc.createElement("div");
  tip.className = "tip";
  tip.setAttribute("role", "tooltip");
  tip.hidden = true;
  doc.body.append(tip);
  let shown: HTMLElement | null = null;
  let pressed: HTMLElement | null = null;

  const hide = () => {
    tip.hidden = true;
    shown = null;
  };
  const show = (el: HTMLElement) => {
    shown = el;
    tip.textContent = el.dataset.tip ?? "";
    tip.hidden = false;
    // Below the element, centred, kept inside the window; above it when
    // there is no room below; beside it for an element in a column of
    // others (data-tip-at="right"), whose neighbours it would cover.
    const r = el.getBoundingClientRect();
    const w = tip.offsetWidth;
    const hgt = tip.offsetHeight;
    const view = doc.documentElement;
    if (el.dataset.tipAt === "right") {
      tip.style.left = `${r.right + 6}px`;
      tip.style.top = `${Math.max(4, r.top + r.height / 2 - hgt / 2)}px`;
      return;
    }
    const left = Math.min(Math.max(4, r.left + r.width / 2 - w / 2), Math.max(4, view.clientWidth - w - 4));
    const below = r.bottom + 6;
    tip.style.left = `${left}px`;
    tip.style.top = `${below + hgt > view.clientHeight ? Math.max(4, r.top - hgt - 6) : below}px`;
  };
  const tipped = (t: EventTarget | null) => (t instanceof Element ? t.closest<HTMLElement>("[data-tip]") : null);

  const over = (e: Event) => {
    const el = tipped(e.target);
    if (!el) return hide();
    if (el !== shown && el !== pressed) show(el);
  };
  const out = (e: Event) => {
    const from = tipped(e.target);
    const to = (e as PointerEvent).relatedTarget;
    if (!from || (to instanceof Node && from.contains(to))) return;
    if (from === pressed) pressed = null;
    if (from === shown) hide();
  };
  const press = () => {
    pressed = shown;
    hide();
  };

  doc.addEventListener("pointerover", over);
  doc.addEventListener("pointerout", out);
  doc.addEventListener("pointerdown", press, true);
  doc.addEventListener("keydown", hide, true);
  doc.addEventListener("scroll", hide, true);
  return () => {
    doc.removeEventListener("pointerover", over);
    doc.removeEventListener("pointerout", out);
    doc.removeEventListener("pointerdown", press, true);
    doc.removeEventListener("keydown", hide, true);
    doc.removeEventListener("scroll", hide, true);
    tip.remove();
  };
}
