// The real renderer, so jsdom as for the sanitiser's own tests.
// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { renderMarkdown } from "./markdown";
import { StreamingMarkdown, finishedEnd } from "./markdown-stream";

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

describe("a streaming message", () => {
  const docs = [
    "Here is the plan:\n\n```python\nsend(to=\"[EMAIL_1]\")\n\nprint(\"done\")\n```\n\nI can shorten it.",
    "# Title\n\nSome **bold** text\nover two lines.\n\n> A quote\n\n~~~\nraw ``` inside\n~~~\nAfter the fence.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nEnd.",
    "1. **Context**: the ledger.\n2. **Method**: compare.\n\n```sql\nSELECT 1;\n```\n\nSmall difference.",
  ];

  // At every length the pieces make the same document as rendering the
  // whole text: no delta is lost, none shown twice, no block cut wrongly.
  // Every step renders twice with the real sanitiser: slow on a busy machine.
  it.each(docs.map((d, i) => [i, d] as const))(
    "document %i renders as a whole one would at every step",
    (_, doc) => {
      for (const step of [1, 7]) {
        const stream = new StreamingMarkdown(renderMarkdown);
        for (let n = step; n < doc.length + step; n += step) {
          const text = doc.slice(0, n);
          expect(stream.update(text).join(""), JSON.stringify(text)).toBe(renderMarkdown(text));
        }
      }
    },
    60000,
  );

  it("keeps a code fence split across deltas one code block", () => {
    const stream = new StreamingMarkdown(renderMarkdown);
    let text = "";
    for (const delta of ["Run this:\n\n`", "``", "sh\necho a\n", "\necho b\n`", "``\n\nDone."]) {
      text += delta;
      const html = stream.update(text).join("");
      expect(html.match(/<pre>/g)?.length ?? 0).toBeLessThanOrEqual(1);
    }
    const html = stream.update(text).join("");
    expect(html).toMatch(/<pre><code class="language-sh">echo a\n\necho b\n<\/code><\/pre>/);
    expect(html).toContain("<p>Done.</p>");
  });

  it("renders a finished block once, not again for every later delta", () => {
    const inputs: string[] = [];
    // Which texts are rendered is the question here, not how.
    const stream = new StreamingMarkdown((md) => (inputs.push(md), md));
    const doc = Array.from({ length: 30 }, (_, i) => `Paragraph ${i} says something.`).join("\n\n");
    for (let n = 1; n <= doc.length; n++) stream.update(doc.slice(0, n));
    // Once the next paragraph has begun, a paragraph is in no later input.
    for (let i = 0; i < 29; i++) {
      const next = inputs.findIndex((md) => md.startsWith(`Paragraph ${i + 1}`));
      expect(next, `paragraph ${i + 1}`).toBeGreaterThan(0);
      expect(inputs.slice(next).filter((md) => md.includes(`Paragraph ${i} `)), `paragraph ${i}`).toEqual([]);
    }
    // Far less than parsing the whole text on every delta.
    const parsed = inputs.reduce((a, md) => a + md.length, 0);
    expect(parsed).toBeLessThan(doc.length * 40);
  });

  it("starts afresh when the text is not a continuation", () => {
    const stream = new StreamingMarkdown(renderMarkdown);
    stream.update("One.\n\nTwo");
    expect(stream.update("Other.").join("")).toBe(renderMarkdown("Other."));
  });
});
