// A streaming answer grows at its end only: the blocks before its last
// block boundary are finished and rendered once, and each new frame renders
// again only the trailing block that is still being written. When what came
// since the last frame is plain words that continue the trailing block's last
// line, it is not parsed at all: the block's last text grows by them.

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const LIST_ITEM = /^([*+-]|\d{1,9}[.)])(\s|$)/;

// Where a scan of the text for block boundaries stands: at the start of a
// line, with what the lines before it left open. Lines before `at` are
// finished and never read again.
interface Scan {
  at: number;
  end: number;
  fence: string | null;
  blockEnded: boolean;
}

const scanFrom = (from: number): Scan => ({ at: from, end: from, fence: null, blockEnded: false });

// Advances the scan over the text's finished lines; `end` is the last block
// boundary found: the start of a line that begins at the margin, comes after
// a blank line or a closed code fence, lies outside any fence and does not
// start a list item (the list before it could still take it in).
function advance(text: string, s: Scan): void {
  while (s.at < text.length) {
    const nl = text.indexOf("\n", s.at);
    const line = text.slice(s.at, nl < 0 ? text.length : nl);
    const mayBeItem = LIST_ITEM.test(line) || (nl < 0 && /^\d{1,9}$/.test(line));
    if (!s.fence && s.blockEnded && line !== "" && !/\s/.test(line[0]) && !mayBeItem) s.end = s.at;
    // An unfinished line may still turn into anything.
    if (nl < 0) return;
    const m = FENCE.exec(line);
    if (s.fence) {
      const closes = m && m[1][0] === s.fence[0] && m[1].length >= s.fence.length && line.slice(m[0].length).trim() === "";
      if (closes) s.fence = null;
      s.blockEnded = !!closes;
    } else if (m && !(m[1][0] === "`" && line.slice(m[0].length).includes("`"))) {
      s.fence = m[1];
      s.blockEnded = false;
    } else {
      s.blockEnded = line.trim() === "";
    }
    s.at = nl + 1;
  }
}

// The offset of the last block boundary at or after `from` (itself a boundary).
export function finishedEnd(text: string, from = 0): number {
  const s = scanFrom(from);
  advance(text, s);
  return s.end;
}

// What may be added to a block's last line without parsing it again: words,
// spaces and the punctuation of prose, ending in a letter, a digit, a
// combining mark (Thai and Devanagari words often end in one), "%", a stop,
// comma, colon, semicolon, "?" or "!" (a tokenizer gives prose's punctuation
// pieces of its own), or any other character outside ASCII (emoji and their
// joiners, curly quotes, dashes, "…"), and maybe spaces after it, or spaces
// alone. None of these opens an inline construct (emphasis, code, links,
// HTML, entities, escapes), starts a block or ends a line; two may close one
// that the block already holds open, ")" a link's or an image's address and
// ";" an entity, which `plain` checks. Spaces at the end may only turn into a
// line break once a line's end comes, which is no plain delta. Spaces other
// than ASCII ones stay out: a block trims them at its end, and the page
// writes some as entities. So do halves of a surrogate pair, which a cut may
// leave.
const PLAIN_END = String.raw`[\p{L}\p{M}\p{N}%.,:;?!]|(?![\s\p{Cs}])[^\p{ASCII}]`;
const PLAIN_DELTA = new RegExp(String.raw`^(?:(?:[ .,;:?!'"()-]|${PLAIN_END})*(?:${PLAIN_END}))? *$`, "u");
const ENDS_PLAIN = new RegExp(String.raw`(?:${PLAIN_END})$`, "u");
// A last line whose meaning is settled: past its indent, list markers and
// heading marks comes a letter or another character outside ASCII, so no
// later text on the line makes it a different block (an item, a heading, a
// fence, a rule, a table row).
const SETTLED_LINE = /^ *(?:(?:[-*+]|\d{1,9}[.)]|#{1,6}) +)*(?:\p{L}|(?![\s\p{Cs}])[^\p{ASCII}])/u;
// After the last text of a rendered block only these close: a paragraph, a
// list item, a list, a heading. (Not code, a link, emphasis or a table cell.)
const CLOSING = /(?:<\/(?:p|li|ul|ol|h[1-6])>|\s)*$/;
// A word that is or may grow into an autolink (a web address, an e-mail).
const LINKISH = /www|@|:\/\//i;

// A rendered trailing block that plain words may extend: where its last text
// ends in its HTML, and the source's last word (which the words may continue).
// Spaces at the end of the source are kept in the HTML by a paragraph and
// dropped by a heading or a list item: `spaces` says which, once a render of
// the block with spaces at its end has shown it ("unknown" until then), and
// `pending` holds the source's last spaces that the HTML does not have (yet).
interface Growable {
  at: number;
  lastWord: string;
  spaces: "kept" | "dropped" | "unknown";
  pending: string;
}

const SPACES_AT = / */y;

function growable(source: string, html: string): Growable | null {
  const spaces = / *$/.exec(source)![0];
  const words = source.slice(0, source.length - spaces.length);
  if (!ENDS_PLAIN.test(words)) return null;
  const lastLine = words.slice(words.lastIndexOf("\n") + 1);
  if (!SETTLED_LINE.test(lastLine)) return null;
  const end = html.length - CLOSING.exec(html)![0].length;
  // The HTML's last text must end with the source's last character.
  if (end <= 0 || html[end - 1] !== words[words.length - 1]) return null;
  const lastWord = words.slice(words.search(/\S*$/));
  if (LINKISH.test(lastWord)) return null;
  if (!spaces) return { at: end, lastWord, spaces: "unknown", pending: "" };
  SPACES_AT.lastIndex = end;
  const shown = SPACES_AT.exec(html)![0];
  if (shown === spaces) return { at: end + spaces.length, lastWord: "", spaces: "kept", pending: "" };
  return shown ? null : { at: end, lastWord: "", spaces: "dropped", pending: spaces };
}

// One frame of a streaming message: the finished blocks' HTML (one piece per
// step that finished blocks; earlier pieces never change) and the trailing
// block's. `appended` is set when `tail` is the last frame's tail with that
// text added to the end of its last text, which is how it may be applied.
export interface StreamFrame {
  finished: readonly string[];
  tail: string;
  appended: string | null;
}

export const frameHtml = (f: StreamFrame): string => f.finished.join("") + f.tail;

// One streaming message: the rendered finished part, and the trailing block
// rendered afresh each time it changed in a way that needs parsing.
export class StreamingMarkdown {
  private seen = "";
  private done = "";
  private pieces: string[] = [];
  private scan = scanFrom(0);
  private tailSource = "";
  private tailHtml = "";
  private grow: Growable | null = null;

  constructor(private readonly render: (markdown: string) => string) {}

  update(text: string): StreamFrame {
    // Not a continuation: the lines scanned before may have changed.
    if (!text.startsWith(this.seen)) {
      this.done = "";
      this.pieces = [];
      this.scan = scanFrom(0);
      this.tailSource = "";
    }
    this.seen = text;
    advance(text, this.scan);
    const end = this.scan.end;
    if (end > this.done.length) {
      const block = text.slice(this.done.length, end);
      // Often the trailing block as the last frame rendered it, now finished.
      this.pieces = [...this.pieces, block === this.tailSource ? this.tailHtml : this.render(block)];
      this.done = text.slice(0, end);
      this.tailSource = "";
    }
    const tail = text.slice(end);
    let appended: string | null = null;
    if (tail === this.tailSource) {
      // Nothing new in the trailing block.
    } else if (this.grow && this.tailSource && tail.startsWith(this.tailSource) && this.plain(tail.slice(this.tailSource.length))) {
      const delta = tail.slice(this.tailSource.length);
      const g = this.grow;
      // Spaces the block drops stay out of its HTML until a word follows them.
      const grown = g.spaces === "dropped" ? g.pending + delta : delta;
      const pending = g.spaces === "dropped" ? / *$/.exec(grown)![0] : "";
      appended = grown.slice(0, grown.length - pending.length);
      this.tailHtml = this.tailHtml.slice(0, g.at) + appended + this.tailHtml.slice(g.at);
      const word = /\S*$/.exec(delta)![0];
      this.grow = { ...g, at: g.at + appended.length, lastWord: word.length < delta.length ? word : g.lastWord + word, pending };
    } else {
      this.tailHtml = tail ? this.render(tail) : "";
      this.grow = tail ? growable(tail, this.tailHtml) : null;
    }
    this.tailSource = tail;
    return { finished: this.pieces, tail: this.tailHtml, appended };
  }

  // Plain words that continue the last line without making its last word
  // (or a new one) an address, closing a link's address the block has opened
  // or ending an entity; spaces at its end only once the block has shown
  // what it does with them.
  private plain(delta: string): boolean {
    const g = this.grow!;
    if (!PLAIN_DELTA.test(delta) || LINKISH.test(g.lastWord + delta)) return false;
    if (delta.includes(")") && this.tailSource.includes("](")) return false;
    if (delta.includes(";") && (g.lastWord + delta).includes("&")) return false;
    return g.spaces !== "unknown" || !delta.endsWith(" ");
  }
}
