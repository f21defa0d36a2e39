// The page's own render takes the painted first screen's place in one step,
// so that no frame shows neither; what the user typed into the painted form,
// and where the focus was, carry over into the page's own, which is the same
// markup node for node.
type Path = number[];

function pathOf(root: Node, n: Node): Path {
  const path: Path = [];
  for (let at: Node = n; at !== root && at.parentNode; at = at.parentNode) path.unshift([...at.parentNode.childNodes].indexOf(at as ChildNode));
  return path;
}

function nodeAt(root: Node, path: Path): Node | null {
  let at: Node | null = root;
  for (const i of path) at = at?.childNodes[i] ?? null;
  return at;
}

export function renderOver(app: HTMLElement, draw: () => void): void {
  const typed = [...app.querySelectorAll("input")].filter((i) => i.value).map((i) => [pathOf(app, i), i.value] as const);
  const focused = document.activeElement && app.contains(document.activeElement) ? pathOf(app, document.activeElement) : null;
  app.replaceChildren();
  draw();
  for (const [path, value] of typed) {
    const input = nodeAt(app, path);
    if (!(input instanceof HTMLInputElement)) continue;
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  }
  const focus = focused ? nodeAt(app, focused) : null;
  if (focus instanceof HTMLElement) focus.focus();
}
