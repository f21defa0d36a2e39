// The sanitiser is checked in jsdom: happy-dom parses HTML too loosely for DOMPurify to be judged by it.
// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { renderMarkdown } from "./markdown";

describe("renderMarkdown", () => {
  const unsafe: Array<[string, string, RegExp]> = [
    ["a script tag", "hi <script>alert(1)</script>", /<script/i],
    ["an event handler", '<b onmouseover="alert(1)">x</b>', /onmouseover/i],
    ["an image that would load from outside", "![x](https://evil.example/t.png)", /<img/i],
    ["a javascript link", "[click](javascript:alert(1))", /javascript:/i],
    ["an iframe", '<iframe src="https://evil.example"></iframe>', /<iframe/i],
    ["a style tag", "<style>body{display:none}</style>", /<style/i],
  ];
  it.each(unsafe)("drops %s", (_, text, bad) => {
    expect(renderMarkdown(text)).not.toMatch(bad);
  });

  it("keeps the Markdown the models write", () => {
    const html = renderMarkdown("**bold** and `code`\n\n```js\nlet a = 1 < 2;\n```\n\n- one\n- two\n\n[docs](https://example.org/a)");
    expect(html).toContain("<strong>bold</strong>");
    expect(html).toContain("<code>code</code>");
    expect(html).toMatch(/<pre><code[^>]*>let a = 1 &lt; 2;/);
    expect(html).toContain("<li>two</li>");
    expect(html).toContain('href="https://example.org/a"');
  });
});
