// Model and provider text is outside input: it is rendered as Markdown and
// sanitised before it reaches the document, never taken as raw HTML.
import DOMPurify from "dompurify";
import { Marked } from "marked";
import { codeBlock } from "./code-highlight";

const marked = new Marked({ gfm: true, breaks: true, async: false, renderer: { code: ({ text, lang }) => codeBlock(text, lang) } });
// Bound to this document's window explicitly.
const purify = DOMPurify(window);

const PURIFY = {
  ALLOWED_TAGS: [
    "p",
    "br",
    "strong",
    "em",
    "del",
    "code",
    "pre",
    "blockquote",
    "ul",
    "ol",
    "li",
    "a",
    "h1",
    "h2",
    "h3",
    "h4",
    "h5",
    "h6",
    "hr",
    "table",
    "thead",
    "tbody",
    "tr",
    "th",
    "td",
    "span",
  ],
  ALLOWED_ATTR: ["href", "title", "class", "start", "align"],
  ALLOWED_URI_REGEXP: /^https:\/\//i,
};

export function renderMarkdown(text: string): string {
  const html = marked.parse(text) as string;
  return purify.sanitize(html, PURIFY) as string;
}
