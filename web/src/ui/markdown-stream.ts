// A streaming answer grows at its end only: the blocks before its last
// block boundary are finished and rendered once, and each new frame renders
// again only the trailing block that is still being written.

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const LIST_ITEM = /^([*+-]|\d{1,9}[.)])(\s|$)/;

// The offset of the last block boundary at or after `from` (itself a
// boundary): the start of a line that begins at the margin, comes after a
// blank line or a closed code fence, lies outside any fence and does not
// start a list item (the list before it could still take it in).
export function finishedEnd(text: string, from = 0): number {
  let end = from;
  let fence: string | null = null;
  let blockEnded = false;
  let at = from;
  while (at < text.length) {
    const nl = text.indexOf("\n", at);
    const line = text.slice(at, nl < 0 ? text.length : nl);
    const mayBeItem = LIST_ITEM.test(line) || (nl < 0 && /^\d{1,9}$/.test(line));
    if (!fence && blockEnded && line !== "" && !/\s/.test(line[0]) && !mayBeItem) end = at;
    // An unfinished line may still turn into anything.
    if (nl < 0) break;
    const m = FENCE.exec(line);
    if (fence) {
      const closes = m && m[1][0] === fence[0] && m[1].length >= fence.length && line.slice(m[0].length).trim() === "";
      if (closes) fence = null;
      blockEnded = !!closes;
    } else if (m && !(m[1][0] === "`" && line.slice(m[0].length).includes("`"))) {
      fence = m[1];
      blockEnded = false;
    } else {
      blockEnded = line.trim() === "";
    }
    at = nl + 1;
  }
  return end;
}

// One streaming message: the rendered finished part (one piece per step
// that finished blocks) and the trailing block rendered afresh each time.
export class StreamingMarkdown {
  private done = "";
  private pieces: string[] = [];

  constructor(private readonly render: (markdown: string) => string) {}

  update(text: string): string[] {
    if (!text.startsWith(this.done)) {
      this.done = "";
      this.pieces = [];
    }
    const end = finishedEnd(text, this.done.length);
    if (end > this.done.length) {
      this.pieces = [...this.pieces, this.render(text.slice(this.done.length, end))];
      this.done = text.slice(0, end);
    }
    const tail = text.slice(end);
    return tail ? [...this.pieces, this.render(tail)] : this.pieces;
  }
}
