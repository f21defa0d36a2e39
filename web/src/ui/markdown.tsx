// Model and provider text is outside input: it is rendered as Markdown and
// sanitised (markdown-render.ts) before it reaches the document, never taken
// as raw HTML.
import { type ReadonlySignal, effect, untracked } from "@preact/signals";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { store } from "../bridge/commands";
import { t } from "../i18n/i18n";
import { reportError } from "../state/store";
import { StreamingMarkdown } from "./markdown-stream";

type Render = (markdown: string) => string;

// The renderer and its sanitiser are no part of the first screen: their
// script is loaded after the first frame (or on first use, if sooner).
let renderer: Promise<Render> | null = null;
let loaded: Render | null = null;
export function loadRenderer(): Promise<Render> {
  renderer ??= import("./markdown-render").then((m) => (loaded = m.renderMarkdown));
  return renderer;
}

export function copyText(text: string): void {
  const done = navigator.clipboard?.writeText(text);
  if (done) {
    // A WebView that refuses the clipboard's API still copies the old way.
    done.catch(() => legacyCopy(text));
    return;
  }
  legacyCopy(text);
}

function legacyCopy(text: string): void {
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.append(area);
  area.select();
  document.execCommand("copy");
  area.remove();
}

// A text that grew: the new part goes in a node of its own where a space
// parts it from the text; otherwise the text's node is replaced by one that
// holds both. WebKit shapes text a node at a time, and lays a node out again
// only from where it grew when data is appended to it (and draws that change
// a display tick later): a mark that joins the character before it, the
// kerning inside a word and where a Thai line may break (found by a
// dictionary, over the whole run between spaces) come out as in the whole
// text only if the run is one node, laid out afresh.
function grow(text: Text, more: string): void {
  if (/^[ \t\n]/.test(more) || /[ \t\n]$/.test(text.data)) text.after(more);
  else text.replaceWith(text.data + more);
}

// Elements the page puts into rendered Markdown itself (a code block's
// tools), always after what the HTML gave their parent: a patch keeps them,
// so a streaming code block does not lose and regain its tools at every render.
const pageOwn = new WeakSet<Node>();
const pastOwn = (n: ChildNode | null): ChildNode | null => {
  while (n && pageOwn.has(n)) n = n.nextSibling;
  return n;
};
const firstOwnAtEnd = (parent: Node): ChildNode | null => {
  let first: ChildNode | null = null;
  for (let n = parent.lastChild; n && pageOwn.has(n); n = n.previousSibling) first = n;
  return first;
};

// Brings `to`'s children to those of `from` (parsed, sanitised HTML),
// changing only what differs: a text that grew at its end gets the new part
// (as `grow` places it), so a streaming paragraph is not rebuilt (and laid
// out afresh) on every frame. A text grown so is a run of text nodes in `to`
// where `from` has one: the run is taken as that one text. The page's own
// elements stay, last.
export function patchChildren(to: Node, from: Node): void {
  let dst = pastOwn(to.firstChild);
  for (const src of Array.from(from.childNodes)) {
    if (!dst) {
      to.insertBefore(src, firstOwnAtEnd(to));
      continue;
    }
    let next = dst.nextSibling;
    if (src.nodeType === Node.TEXT_NODE && dst.nodeType === Node.TEXT_NODE) {
      let last = dst as Text;
      let was = last.data;
      while (next && next.nodeType === Node.TEXT_NODE) {
        last = next as Text;
        was += last.data;
        next = next.nextSibling;
      }
      const now = (src as Text).data;
      if (now.startsWith(was)) {
        if (now.length > was.length) grow(last, now.slice(was.length));
      } else {
        (dst as Text).data = now;
        while (dst.nextSibling !== next) to.removeChild(dst.nextSibling!);
      }
    } else if (src instanceof Element && dst instanceof Element && src.tagName === dst.tagName) {
      for (const a of Array.from(dst.attributes)) if (!src.hasAttribute(a.name)) dst.removeAttribute(a.name);
      for (const a of Array.from(src.attributes)) if (dst.getAttribute(a.name) !== a.value) dst.setAttribute(a.name, a.value);
      patchChildren(dst, src);
    } else {
      to.replaceChild(src, dst);
    }
    dst = pastOwn(next);
  }
  while (dst) {
    const next = pastOwn(dst.nextSibling);
    to.removeChild(dst);
    dst = next;
  }
}

// The inline parents a streaming block's last text may sit in (the tags the
// stream's plain-word growth closes after it).
const GROWING = new Set(["P", "LI", "UL", "OL", "H1", "H2", "H3", "H4", "H5", "H6"]);

// Adds the text after the last text in `root`, past the white space between
// closing tags, as a text node of its own: WebKit draws an inserted node at
// once, and shapes only it, where data appended to a text waits for the next
// display tick (but a piece that goes on a word joins the word's node: see
// `grow`). False when the last text is not where a growing block keeps it.
export function appendToLastText(root: Node, text: string): boolean {
  let node: Node = root;
  for (;;) {
    let c = node.lastChild;
    // Line ends between closing tags lie outside the text; spaces a
    // paragraph keeps at its end (a node of their own once streamed) are in it.
    while (c && c.nodeType === Node.TEXT_NODE && /^\s*$/.test((c as Text).data) && !/^ +$/.test((c as Text).data)) c = c.previousSibling;
    if (!c) return false;
    if (c.nodeType === Node.TEXT_NODE) {
      // So is a line's end the HTML has after its last text.
      if (/[^\S ]$/.test((c as Text).data)) return false;
      grow(c as Text, text);
      return true;
    }
    if (!(c instanceof Element) || !GROWING.has(c.tagName)) return false;
    node = c;
  }
}

// A message's rendered pieces in the document, one element each (its HTML
// is sanitised already). Only a piece whose HTML changed is touched: the
// finished blocks of a streaming answer stay as they are.
export class RenderedParts {
  private html: string[] = [];

  constructor(private readonly root: HTMLElement) {}

  // `appended`: the last piece is the last call's last piece with this text
  // added to its last text. Gives the elements that changed.
  apply(pieces: readonly string[], appended: string | null = null): HTMLElement[] {
    const changed: HTMLElement[] = [];
    const last = pieces.length - 1;
    for (let i = 0; i < pieces.length; i++) {
      if (this.html[i] === pieces[i]) continue;
      let el = this.root.children[i] as HTMLElement | undefined;
      if (!el) {
        el = document.createElement("div");
        el.className = "md-part";
        this.root.appendChild(el);
      }
      const grows = i === last && appended !== null && i === this.html.length - 1;
      if (!grows || !appendToLastText(el, appended)) {
        const parsed = document.createElement("template");
        parsed.innerHTML = pieces[i];
        patchChildren(el, parsed.content);
      }
      this.html[i] = pieces[i];
      changed.push(el);
    }
    while (this.html.length > pieces.length) {
      this.root.lastElementChild?.remove();
      this.html.pop();
    }
    return changed;
  }
}

// Wraps each occurrence of the words in a <mark>: the originals an answer
// got back in place of its placeholders. The words go in as text nodes.
export function markWords(root: Element, words: string[], title: string): void {
  if (!words.length) return;
  const longestFirst = [...words].filter((w) => w.length > 0).sort((a, b) => b.length - a.length);
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const texts: Text[] = [];
  while (walker.nextNode()) texts.push(walker.currentNode as Text);
  for (const node of texts) {
    if (node.parentElement?.closest("mark.restored, button, .code-tools")) continue;
    let rest = node;
    for (;;) {
      let at = -1;
      let word = "";
      for (const w of longestFirst) {
        const i = rest.data.indexOf(w);
        if (i >= 0 && (at < 0 || i < at)) [at, word] = [i, w];
      }
      if (at < 0) break;
      const hit = rest.splitText(at);
      rest = hit.splitText(word.length);
      const mark = document.createElement("mark");
      mark.className = "restored";
      mark.title = title;
      hit.replaceWith(mark);
      mark.append(hit);
    }
  }
}

// The language a fence named, from the class the renderer gave its code.
export function fenceLanguage(code: Element | null): string | null {
  const m = /(?:^|\s)language-([\w+#.-]{1,24})(?:\s|$)/.exec(code?.className ?? "");
  return m ? m[1] : null;
}

// Gives each code block its Copy button (and the language it names).
function addCodeTools(root: Element): void {
  for (const pre of Array.from(root.querySelectorAll("pre"))) {
    if (pre.lastChild && pageOwn.has(pre.lastChild)) continue;
    const tools = document.createElement("div");
    tools.className = "code-tools";
    const lang = fenceLanguage(pre.querySelector("code"));
    if (lang) {
      const label = document.createElement("span");
      label.className = "code-lang";
      label.textContent = lang;
      tools.append(label);
    }
    const button = document.createElement("button");
    button.type = "button";
    button.className = "code-copy";
    button.textContent = t("common.copy");
    button.addEventListener("click", () => {
      copyText(pre.querySelector("code")?.textContent ?? pre.textContent ?? "");
      button.textContent = t("common.copied");
      setTimeout(() => (button.textContent = t("common.copy")), 1500);
    });
    tools.append(button);
    pre.append(tools);
    pageOwn.add(tools);
  }
}

// A finished message (`text`) is rendered whole. A streaming one (`source`,
// the text so far) is followed outside Preact's rendering: each change of the
// signal renders only the trailing block again (or grows its last text) and
// touches only that part of the document, so a frame of the stream costs what
// its new text costs, not what the whole answer does. The marked words
// (restored originals) are highlighted in a finished message.
export function Markdown({
  text = "",
  source,
  marks = [],
  marksTitle = "",
}: {
  text?: string;
  source?: ReadonlySignal<string>;
  marks?: string[];
  marksTitle?: string;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const parts = useRef<RenderedParts | null>(null);
  const [render, setRender] = useState<{ markdown: Render } | null>(loaded && { markdown: loaded });
  useLayoutEffect(() => {
    if (render) return;
    let mounted = true;
    void loadRenderer().then((markdown) => mounted && setRender({ markdown }));
    return () => void (mounted = false);
  }, []);
  useLayoutEffect(() => {
    const root = ref.current;
    if (!root || !render) return;
    const renderMarkdown = render.markdown;
    const dom = (parts.current ??= new RenderedParts(root));
    if (!source) {
      dom.apply([renderMarkdown(text)]);
      addCodeTools(root);
      markWords(root, marks, marksTitle);
      return;
    }
    const stream = new StreamingMarkdown(renderMarkdown);
    return effect(() => {
      const now = source.value;
      untracked(() => {
        const frame = stream.update(now);
        const changed = dom.apply(frame.tail ? [...frame.finished, frame.tail] : frame.finished, frame.appended);
        if (frame.appended === null) for (const el of changed) if (el.querySelector("pre")) addCodeTools(el);
      });
    });
  }, [render, source, text, marks.join("\u0000")]);
  const onClick = (e: MouseEvent) => {
    const a = (e.target as Element | null)?.closest?.("a");
    if (!a) return;
    e.preventDefault();
    const href = a.getAttribute("href");
    if (href && href.startsWith("https://")) void store.openInBrowser(href).catch((e: unknown) => reportError(t("common.openFailed"), e));
  };
  return <div class="markdown" ref={ref} onClick={onClick} />;
}
