// Model and provider text is outside input: it is rendered as Markdown and
// sanitised before it reaches the document, never taken as raw HTML.
import DOMPurify from "dompurify";
import { Marked } from "marked";
import { useEffect, useLayoutEffect, useMemo, useRef } from "preact/hooks";
import { store } from "../bridge/commands";
import { t } from "../i18n/i18n";
import { StreamingMarkdown } from "./markdown-stream";

const marked = new Marked({ gfm: true, breaks: true, async: false });
// Bound to this document's window explicitly.
const purify = DOMPurify(window);

const PURIFY = {
  ALLOWED_TAGS: [
    "p", "br", "strong", "em", "del", "code", "pre", "blockquote", "ul", "ol", "li", "a", "h1", "h2", "h3", "h4",
    "h5", "h6", "hr", "table", "thead", "tbody", "tr", "th", "td", "span",
  ],
  ALLOWED_ATTR: ["href", "title", "class", "start", "align"],
  ALLOWED_URI_REGEXP: /^https:\/\//i,
};

export function renderMarkdown(text: string): string {
  const html = marked.parse(text) as string;
  return purify.sanitize(html, PURIFY) as string;
}

export function copyText(text: string): void {
  const done = navigator.clipboard?.writeText(text);
  if (done) {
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

// Brings `to`'s children to those of `from` (parsed, sanitised HTML),
// changing only what differs: a text that grew at its end gets the new part
// appended, so a streaming paragraph is not rebuilt (and laid out afresh) on
// every frame.
export function patchChildren(to: Node, from: Node): void {
  const want = Array.from(from.childNodes);
  for (let i = 0; i < want.length; i++) {
    const src = want[i];
    const dst = to.childNodes[i];
    if (!dst) {
      to.appendChild(src);
    } else if (src.nodeType === Node.TEXT_NODE && dst.nodeType === Node.TEXT_NODE) {
      const was = (dst as Text).data;
      const now = (src as Text).data;
      if (now.startsWith(was)) {
        if (now.length > was.length) (dst as Text).appendData(now.slice(was.length));
      } else (dst as Text).data = now;
    } else if (src instanceof Element && dst instanceof Element && src.tagName === dst.tagName) {
      for (const a of Array.from(dst.attributes)) if (!src.hasAttribute(a.name)) dst.removeAttribute(a.name);
      for (const a of Array.from(src.attributes)) if (dst.getAttribute(a.name) !== a.value) dst.setAttribute(a.name, a.value);
      patchChildren(dst, src);
    } else {
      to.replaceChild(src, dst);
    }
  }
  while (to.childNodes.length > want.length) to.removeChild(to.lastChild!);
}

// One rendered block group; its HTML is sanitised already.
function Part({ html }: { html: string }) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (!ref.current) return;
    const parsed = document.createElement("template");
    parsed.innerHTML = html;
    patchChildren(ref.current, parsed.content);
  }, [html]);
  return <div class="md-part" ref={ref} />;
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

// A streaming message renders its finished blocks once and only its last
// block again as text arrives; a finished message is rendered whole. The
// marked words (restored originals) are highlighted once it has finished.
export function Markdown({ text, streaming = false, marks = [], marksTitle = "" }: { text: string; streaming?: boolean; marks?: string[]; marksTitle?: string }) {
  const stream = useRef<StreamingMarkdown | null>(null);
  const parts = useMemo(() => {
    if (!streaming) {
      stream.current = null;
      return [renderMarkdown(text)];
    }
    stream.current ??= new StreamingMarkdown(renderMarkdown);
    return stream.current.update(text);
  }, [text, streaming]);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const root = ref.current;
    if (!root) return;
    for (const pre of Array.from(root.querySelectorAll("pre"))) {
      if (pre.querySelector(".code-copy")) continue;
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
    }
    if (!streaming) markWords(root, marks, marksTitle);
  }, [parts, marks.join("\u0000")]);
  const onClick = (e: MouseEvent) => {
    const a = (e.target as Element | null)?.closest?.("a");
    if (!a) return;
    e.preventDefault();
    const href = a.getAttribute("href");
    if (href && href.startsWith("https://")) void store.openInBrowser(href).catch(() => undefined);
  };
  return (
    <div class="markdown" ref={ref} onClick={onClick}>
      {parts.map((html, i) => (
        <Part key={i} html={html} />
      ))}
    </div>
  );
}
