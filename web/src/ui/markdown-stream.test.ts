// The real renderer, so jsdom as for the sanitiser's own tests.
// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { RenderedParts } from "./markdown";
import { renderMarkdown } from "./markdown-render";
import { StreamingMarkdown, finishedEnd, frameHtml } from "./markdown-stream";

describe("the finished part of a streaming message", () => {
  const at = (text: string, mark: string) => text.indexOf(mark);
  const cases: Array<[string, string, (t: string) => number]> = [
    ["a paragraph after a blank line", "One.\n\nTwo", (t) => at(t, "Two")],
    ["the last of several boundaries", "One.\n\nTwo.\n\n# Three", (t) => at(t, "# Three")],
    ["nothing inside an open fence, blank line or not", "Intro\n\n```js\nlet a;\n\nlet b;", (t) => at(t, "```js")],
    ["a closed fence ends its block", "```js\nlet a;\n\n```\nAfter", (t) => at(t, "After")],
    ["a tilde fence closes only on tildes", "~~~\na\n```\n\nb", () => 0],
    ["a longer fence closes only on as many marks", "````\na\n```\n\nb", () => 0],
    ["not before a list item the list could take in", "- one\n\n- two", () => 0],
    ["not before an unfinished line that may become an item", "1. one\n\n2", () => 0],
    ["not before an indented line", "Text\n\n    code", () => 0],
    ["not before blank lines only", "Text\n\n\n", () => 0],
  ];
  it.each(cases)("%s", (_, text, expected) => {
    expect(finishedEnd(text)).toBe(expected(text));
  });

  it("resumes from a boundary already found", () => {
    const text = "One.\n\nTwo.\n\nThree";
    expect(finishedEnd(text, at(text, "Two"))).toBe(at(text, "Three"));
    expect(finishedEnd("One.", 4)).toBe(4);
  });
});

// Inputs for the streaming renderer: each block kind, and the places a
// chunk may end awkwardly (inside a fence, a list marker, a table's delimiter
// row, a link, an address, emphasis, an entity).
const DOCS = [
  'Here is the plan:\n\n```python\nsend(to="[EMAIL_1]")\n\nprint("done")\n```\n\nI can shorten it.',
  "# Title\n\nSome **bold** text\nover two lines.\n\n> A quote\n\n~~~\nraw ``` inside\n~~~\nAfter the fence.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nEnd.",
  "1. **Context**: the ledger.\n2. **Method**: compare.\n\n```sql\nSELECT 1;\n```\n\nSmall difference.",
  "A long paragraph that goes on, with words, numbers like 3.14 and 42, (asides), \"quotes\" and 'single' ones; then more words until it ends.",
  "Visit www.example.org or https://example.org/a?b=c for details, or write to someone@example.com today.",
  'See [the docs](https://example.org/docs "Docs") and ![no image](https://example.org/i.png) and <b>raw</b> &amp; &copy; too.',
  "Words with *emphasis*, _underscores_, snake_case_names, **strong** text, ~~struck~~ and `inline code` mixed in.",
  "- one item\n- two items\n  - nested item with words\n  - another one\n- three\n\n1) first\n2) second\n\nAfter the lists.",
  "Intro line\n- an item that interrupts\n- and another\n\nSetext heading\n===\n\nOther heading\n---\n\nText after.",
  "| Name | Value |\n| :--- | ---: |\n| alpha | 1 |\n| beta with words | 22 |\n\nA closing line.",
  "Para with a hard break  \nand a soft\nbreak, then    spaces and a trailing escape \\* star.",
  "Title words\n# Heading words grow here\n## Second heading with more\n\n    indented code line\n    another\n\nText.",
  "> quoted words that go on\n> and a second quoted line\nlazy continuation words\n\nplain words after",
  "12345 is a number and 1234567890 is a longer one\n\n2. starts at two\n\nend",
  "Unclosed **bold that keeps going with plain words and more words\n\nAnd `unclosed code that goes on and on",
  "ผลลัพธ์ภาษาไทย กับคำ English และตัวเลข ๑๒๓ ต่อไปเรื่อยๆ\n\nคำต่อไป",
  // Spaces: at a block's end (kept by a paragraph, dropped by a heading or
  // an item), before a hard break, and before what they may start or end.
  "ที่นี่ น้ำใส  ดีมาก ไปแล้ว ครับ สวยงาม \nบรรทัดใหม่  \nอีกบรรทัด \n\nย่อหน้า ใหม่ ",
  "# หัวข้อ ภาษาไทย \n\n- รายการ หนึ่ง \n- รายการ สอง  \n\n## Heading words  #\n\nend  ",
  "Words then **bold** and `code` then  _em_ and ~~gone~~ and \\* and &amp; and <i>x</i> end \nmore",
  "Text - not an item # not a heading 1. not a list > not a quote | not a cell   \n- item  \n  - nested \n# heading \n",
  "Go to www.example.org or write to a@example.com  or see https://example.org now \n",
  "> quoted words \n> more  \nlazy words \n\n1. first \n2. second  \n\nTitle words \n=== \n\nend",
  // Emoji (with joiners and variation selectors) and typographic punctuation,
  // beside the Markdown characters they may sit next to.
  "Great work 🎉🎉 — the team 👩‍💻👨🏽‍🔬 shipped it ❤️ at 100% “on time” … *really* 🚀\n\n😀 starts a line; “quoted” ends one…\n\n- 🍎 apples – 50%\n- ✅ done",
  "Prices: €12, ¥300, £5 — or 20 % off ‘today’ only… see **bold 🎯** and `code 🎯` \u00a0with\u00a0spaces\u2003too",
  // Addresses with no scheme and entities, which a piece of prose may close.
  "See [the notes](notes) and more, ![a picture](pic.png) here; Fish &amp; chips &copy; 2026, &#35;1 and &#x2014; too.",
  'Read [part one](one.md), then [part two](two.md "Two"). Done: yes; next? Go! See (this) and [that] (too).',
  // Prose as a tokenizer cuts it, and Hebrew beside it.
  "Hello, world. How are you? Fine! Note: this works; that too. 3.14, 42 and 7.\n\nשלום, עולם. מה שלומך? טוב!",
];

// Feeds the text in chunks ending at the given offsets and checks every
// frame against rendering the whole text so far at once, both as HTML and
// in the document (where plain words are appended to the last text).
function feed(doc: string, cuts: number[]) {
  const stream = new StreamingMarkdown(renderMarkdown);
  const root = document.createElement("div");
  const dom = new RenderedParts(root);
  const ref = document.createElement("div");
  for (const n of [...cuts, doc.length]) {
    const text = doc.slice(0, n);
    const frame = stream.update(text);
    const whole = renderMarkdown(text);
    expect(frameHtml(frame), JSON.stringify(text)).toBe(whole);
    dom.apply(frame.tail ? [...frame.finished, frame.tail] : frame.finished, frame.appended);
    ref.innerHTML = whole;
    const shown = Array.from(root.children)
      .map((el) => el.innerHTML)
      .join("");
    expect(shown, JSON.stringify(text)).toBe(ref.innerHTML);
  }
}

// A seeded generator, so a failure is the same on every run.
function random(seed: number) {
  return () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
}

describe("a streaming message", () => {
  // At every length the pieces make the same document as rendering the
  // whole text: no delta is lost, none shown twice, no block cut wrongly.
  // Every step renders twice with the real sanitiser: slow on a busy machine.
  it.each(DOCS.map((d, i) => [i, d] as const))(
    "document %i renders as a whole one would at every length",
    (_, doc) =>
      feed(
        doc,
        Array.from({ length: doc.length }, (_, i) => i + 1),
      ),
    120000,
  );

  it.each(DOCS.map((d, i) => [i, d] as const))(
    "document %i renders as a whole one would after chunks of words and after random chunks",
    (_, doc) => {
      // Token-like chunks: a space and the word after it, a word and the
      // spaces after it, and spaces as tokens of their own.
      const ends = (re: RegExp) => [...doc.matchAll(re)].map((m) => m.index! + m[0].length).filter((c) => c < doc.length);
      feed(doc, ends(/\s+\S+/g));
      feed(doc, ends(/\S+\s+/g));
      feed(doc, ends(/\S+|\s+/g));
      // As a tokenizer cuts prose: a word with the space before it, each
      // punctuation mark a piece of its own.
      feed(doc, ends(/ ?[\p{L}\p{M}\p{N}]+|[^\p{L}\p{M}\p{N}]/gu));
      const next = random(doc.length);
      for (let round = 0; round < 5; round++) {
        const cuts: number[] = [];
        for (let at = 0; at < doc.length;) cuts.push((at += 1 + Math.floor(next() * 12)));
        feed(
          doc,
          cuts.filter((c) => c < doc.length),
        );
      }
    },
    120000,
  );

  it("keeps a code fence split across deltas one code block", () => {
    const stream = new StreamingMarkdown(renderMarkdown);
    let text = "";
    for (const delta of ["Run this:\n\n`", "``", "sh\necho a\n", "\necho b\n`", "``\n\nDone."]) {
      text += delta;
      const html = frameHtml(stream.update(text));
      expect(html.match(/<pre>/g)?.length ?? 0).toBeLessThanOrEqual(1);
    }
    const html = frameHtml(stream.update(text));
    // The block's text whole, whatever colours its words.
    expect(html.replace(/<\/?span[^>]*>/g, "")).toMatch(/<pre><code class="language-sh">echo a\n\necho b\n<\/code><\/pre>/);
    expect(html).toContain("<p>Done.</p>");
  });

  it("renders a finished block once, not again for every later delta", () => {
    const inputs: string[] = [];
    // Which texts are rendered is the question here, not how.
    const stream = new StreamingMarkdown((md) => (inputs.push(md), md));
    const doc = Array.from({ length: 30 }, (_, i) => `Paragraph ${i} says something.`).join("\n\n");
    // How many texts had been rendered once each paragraph had begun.
    const begun: number[] = [];
    for (let n = 1; n <= doc.length; n++) {
      stream.update(doc.slice(0, n));
      if (doc.slice(0, n).endsWith("\n\nP")) begun.push(inputs.length);
    }
    // Once the next paragraph has begun, a paragraph is in no later input.
    for (let i = 0; i < 29; i++) {
      expect(
        inputs.slice(begun[i]).filter((md) => md.includes(`Paragraph ${i} `)),
        `paragraph ${i}`,
      ).toEqual([]);
    }
    // Far less than parsing the whole text on every delta.
    const parsed = inputs.reduce((a, md) => a + md.length, 0);
    expect(parsed).toBeLessThan(doc.length * 40);
  });

  it("parses a paragraph of plain words once, however many words arrive", () => {
    let renders = 0;
    const stream = new StreamingMarkdown((md) => (renders++, renderMarkdown(md)));
    let text = "";
    let appended = 0;
    for (let i = 0; i < 1000; i++) {
      text += ` t${i}`;
      const frame = stream.update(text);
      if (frame.appended !== null) appended++;
    }
    expect(renders).toBeLessThanOrEqual(2);
    expect(appended).toBeGreaterThanOrEqual(998);
    expect(frameHtml(stream.update(text))).toBe(renderMarkdown(text));
  });

  it("takes a block that finished as the last frame rendered it without rendering it again", () => {
    const inputs: string[] = [];
    const stream = new StreamingMarkdown((md) => (inputs.push(md), renderMarkdown(md)));
    for (const text of ["One.", "One.\n\n", "One.\n\nTwo", "One.\n\nTwo.\n\n", "One.\n\nTwo.\n\n# Three"]) {
      expect(frameHtml(stream.update(text)), JSON.stringify(text)).toBe(renderMarkdown(text));
    }
    expect(inputs).toEqual(["One.", "One.\n\n", "Two", "Two.\n\n", "# Three"]);
  });

  it.each([
    // Thai words, most of them ending in a vowel or tone mark.
    ["Thai words ending in combining marks", "", ["ที่", "นี่", "น้ำ", "ใส", "ดี", "มาก", "ไป", "แล้ว", "ครับ", "สวยงาม"]],
    // Spaces as tokens of their own, and one then two at the end of a word.
    ["Thai words and space tokens", "", ["ที่", "นี่", "น้ำ", "ใส", "ดี", "มาก", " ", "ไป", "แล้ว", "ครับ", "สวยงาม", " "]],
    ["words with spaces after them", "", ["Words ", "that ", "end ", "in  ", "spaces "]],
    // A heading drops the spaces at its end, a paragraph keeps them.
    ["a heading's words and space tokens", "# ", ["หัวข้อ", " ", "words", "  ", "ครับ"]],
    // Emoji whole and as their parts (joiners, skin tones, variation selectors).
    ["emoji", "", [" 🎉", " 👩‍💻", " 👨🏽‍🔬", " ❤️", " 👍🏿", "😀", " 🇹🇭"]],
    ["the parts of an emoji", "", [" 👩", "\u200d", "💻", " ❤", "\ufe0f", " 👍", "🏿"]],
    ["typographic punctuation", "", [" “Quoted", "”", " — ", "dash", " – ", "…", " it’s", " 50%", " ‘single’", " ¿qué", " «ok»"]],
    // Prose as a tokenizer cuts it: stops, commas, colons, semicolons, "?"
    // and "!" as pieces of their own, and the word after each.
    ["prose cut as a tokenizer cuts it", "", ["Hello", ",", " world", ".", " How", " are", " you", "?", " Fine", "!", " Note", ":", " yes", ";", " no", "."]],
    ["Hebrew with commas and stops", "", ["שלום", ",", " עולם", ".", " מה", " שלומך", "?"]],
  ])("parses a paragraph of %s once", (_, start, words) => {
    let renders = 0;
    const stream = new StreamingMarkdown((md) => (renders++, renderMarkdown(md)));
    let text = start;
    let appended = 0;
    for (let i = 0; i < 500; i++) {
      text += words[i % words.length];
      if (stream.update(text).appended !== null) appended++;
    }
    expect(renders).toBeLessThanOrEqual(2);
    expect(appended).toBeGreaterThanOrEqual(498);
    expect(frameHtml(stream.update(text))).toBe(renderMarkdown(text));
  });

  it("parses again what may have become an address, code, emphasis, a link or an entity", () => {
    for (const [start, more] of [
      ["Visit ww", "w.example.org"],
      ["Write to someone", "@example.com"],
      ["See https", "://example.org"],
      ["Say *hi", "* now"],
      ["Run `ls", "` now"],
      // What closes a link's or an image's address, or an entity.
      ["See [the notes](notes", ") and more"],
      ["See ![a picture](pic.png", ") here"],
      ["Fish &amp", "; chips"],
      ["Number &#35", ";1"],
    ]) {
      const stream = new StreamingMarkdown(renderMarkdown);
      stream.update(start);
      const frame = stream.update(start + more);
      expect(frame.appended, start + more).toBeNull();
      expect(frameHtml(frame)).toBe(renderMarkdown(start + more));
    }
  });

  it("starts afresh when the text is not a continuation", () => {
    const stream = new StreamingMarkdown(renderMarkdown);
    stream.update("One.\n\nTwo");
    expect(frameHtml(stream.update("Other."))).toBe(renderMarkdown("Other."));
  });
});
