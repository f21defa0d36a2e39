// The sanitiser is checked in jsdom: happy-dom parses HTML too loosely for DOMPurify to be judged by it.
// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { signal } from "@preact/signals";
import { h, render } from "preact";
import { act } from "preact/test-utils";
import { Markdown, appendToLastText, fenceLanguage, loadRenderer, markWords, patchChildren } from "./markdown";
import { renderMarkdown } from "./markdown-render";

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
    expect(html).toContain("&lt;");
    const root = document.createElement("div");
    root.innerHTML = html;
    expect(root.querySelector("pre code")?.textContent).toBe("let a = 1 < 2;\n");
    expect(html).toContain("<li>two</li>");
    expect(html).toContain('href="https://example.org/a"');
  });
});

describe("code blocks", () => {
  const block = (md: string) => {
    const root = document.createElement("div");
    root.innerHTML = renderMarkdown(md);
    const code = root.querySelector("pre code")!;
    return { text: code.textContent, spans: [...code.querySelectorAll("span")].map((s) => `${s.className}:${s.textContent}`), lang: fenceLanguage(code) };
  };

  it.each([
    ["TypeScript", "```ts\nconst n = 1; // one\n```", "ts", ["hljs-keyword:const", "hljs-number:1", "hljs-comment:// one"]],
    [
      "Python by its alias",
      "```py\ndef f():\n    return 'x'\n```",
      "py",
      ["hljs-keyword:def", "hljs-title function_:f", "hljs-keyword:return", "hljs-string:'x'"],
    ],
    ["SQL", "```sql\nSELECT 1;\n```", "sql", ["hljs-keyword:SELECT", "hljs-number:1"]],
  ])("colours %s, its text unchanged", (_, md, lang, spans) => {
    const shown = block(md);
    expect(shown.lang).toBe(lang);
    expect(shown.spans).toEqual(spans);
    expect(shown.text).toBe(md.split("\n").slice(1, -1).join("\n") + "\n");
  });

  it.each([
    ["a language not known here", "```brainfuck\n+[<]>.\n```", "brainfuck", "+[<]>.\n"],
    ["no language", "```\n<b>x</b>\n```", null, "<b>x</b>\n"],
  ])("shows %s as plain text", (_, md, lang, text) => {
    expect(block(md)).toEqual({ text, spans: [], lang });
  });

  it("keeps a fence's words from becoming markup", () => {
    const root = document.createElement("div");
    root.innerHTML = renderMarkdown('```js" onclick="alert(1)\nx\n```\n\n```<img/src/onerror=alert(1)>\ny\n```');
    const shown = [...root.querySelectorAll("*")].map((e) => [e.tagName, ...e.getAttributeNames()].join(" "));
    expect(shown).toEqual(["PRE", "CODE", "PRE", "CODE"]);
    expect([...root.querySelectorAll("code")].map((c) => c.textContent)).toEqual(["x\n", "y\n"]);
  });
});

describe("patchChildren", () => {
  const parse = (html: string) => {
    const t = document.createElement("template");
    t.innerHTML = html;
    return t.content;
  };
  // From one frame's rendering of a streaming answer to the next.
  const steps: Array<[string, string, string]> = [
    ["a paragraph that grew", "<p>Once upon</p>", "<p>Once upon a time</p>"],
    ["a word that turned bold", "<p>say **hi</p>", "<p>say <strong>hi</strong></p>"],
    ["a paragraph that became a list", "<p>1</p>", "<ol><li>one</li></ol>"],
    ["a text that was taken back", "<p>a long line</p>", "<p>a long</p>"],
    ["a link that got its address", '<p><a href="https://a.example/">x</a></p>', '<p><a href="https://a.example/b" title="t">x</a></p>'],
    ["blocks that went away", "<p>a</p><p>b</p><pre><code>c</code></pre>", "<p>a</p>"],
    ["an empty start", "", "<h2>Title</h2><p>text</p>"],
  ];
  it.each(steps)("ends with the new rendering for %s", (_, before, after) => {
    const el = document.createElement("div");
    el.innerHTML = before;
    patchChildren(el, parse(after));
    expect(el.innerHTML).toBe(after);
  });

  it("adds the new part of a text as a node after it instead of rebuilding it", () => {
    const el = document.createElement("div");
    el.innerHTML = "<p>Once upon</p>";
    const p = el.firstChild!;
    const text = p.firstChild!;
    patchChildren(el, parse("<p>Once upon a time</p>"));
    expect(el.firstChild).toBe(p);
    expect(p.firstChild).toBe(text);
    expect(text.textContent).toBe("Once upon");
    expect(p.textContent).toBe("Once upon a time");
  });

  // WebKit shapes a node at a time: a piece that goes on with a word (a mark
  // that joins its last letter, the rest of a Thai run, letters a font
  // kerns) joins the word's node; one that a space parts from it is a node
  // of its own.
  const pieces: Array<[string, string, string[], string[]]> = [
    ["words after spaces", "Once", [" upon", " a"], ["Once", " upon", " a"]],
    ["Thai marks and the rest of a run", "น", ["้ำ", "ใส", " ที", "่", "นี่", " ", "ไป"], ["น้ำใส", " ที่นี่", " ", "ไป"]],
    ["the rest of a word", "Wa", ["ter", "fall ", "of", "fice"], ["Waterfall ", "office"]],
  ];
  it.each(pieces)("keeps %s as the whole text would be shaped", (_, first, more, nodes) => {
    const el = document.createElement("div");
    el.innerHTML = `<p>${first}</p>`;
    for (const piece of more) expect(appendToLastText(el, piece)).toBe(true);
    expect(Array.from(el.firstChild!.childNodes, (n) => n.textContent)).toEqual(nodes);
    // The same when a frame had to be parsed again.
    const patched = document.createElement("div");
    patched.innerHTML = `<p>${first}</p>`;
    for (let i = 1; i <= more.length; i++) patchChildren(patched, parse(`<p>${first}${more.slice(0, i).join("")}</p>`));
    expect(Array.from(patched.firstChild!.childNodes, (n) => n.textContent)).toEqual(nodes);
  });

  // A streaming paragraph whose last text grew by words added as nodes of
  // their own ("Once" + " upon" + " a"), then a frame that had to be parsed.
  const grown: Array<[string, string]> = [
    ["the text grew on", "<p>Once upon a time</p>"],
    ["emphasis after the grown text", "<p>Once upon a <em>time</em></p>"],
    ["the grown text taken back", "<p>Once up</p>"],
    ["the grown text changed inside", "<p>Twice upon a</p>"],
    ["a line break after the grown text", "<p>Once upon a<br>time</p>"],
    ["a list in its place", "<ul><li>Once upon a</li></ul>"],
    ["a second paragraph after it", "<p>Once upon a</p><p>time</p>"],
  ];
  it.each(grown)("loses nothing of a grown text when %s", (_, after) => {
    const el = document.createElement("div");
    el.innerHTML = "<p>Once</p>";
    for (const words of [" upon", " a"]) expect(appendToLastText(el, words)).toBe(true);
    expect(el.firstChild!.childNodes).toHaveLength(3);
    patchChildren(el, parse(after));
    expect(el.innerHTML).toBe(after);
    const ref = document.createElement("div");
    ref.innerHTML = after;
    expect(el.textContent).toBe(ref.textContent);
  });
});

describe("restored words and code fences", () => {
  it("marks each restored original as text, outside buttons, and leaves the rest alone", () => {
    const root = document.createElement("div");
    root.innerHTML =
      '<p>Write to ada@example.com, then ada@example.com again</p><pre><code>ada</code><div class="code-tools"><button>ada@example.com</button></div></pre>';
    markWords(root, ["ada@example.com", "<b>x</b>"], "restored");
    expect(Array.from(root.querySelectorAll("p mark.restored")).map((m) => m.textContent)).toEqual(["ada@example.com", "ada@example.com"]);
    expect(root.querySelector("p")!.textContent).toBe("Write to ada@example.com, then ada@example.com again");
    expect(root.querySelector("button mark")).toBeNull();
    expect(root.querySelector("b")).toBeNull();
  });

  it("reads the fence's language from the rendered code", () => {
    const code = (md: string) => {
      const root = document.createElement("div");
      root.innerHTML = renderMarkdown(md);
      return fenceLanguage(root.querySelector("pre code"));
    };
    expect([code("```python\nx = 1\n```"), code("```\nplain\n```"), code("```c++\nint a;\n```")]).toEqual(["python", null, "c++"]);
  });
});

describe("a message shown before the renderer is loaded", () => {
  it("is rendered once the renderer's script has come", async () => {
    const host = document.createElement("div");
    await act(async () => render(h(Markdown, { text: "Say **hi**" }), host));
    await act(async () => void (await loadRenderer()));
    expect(host.querySelector(".markdown")?.innerHTML).toContain("<p>Say <strong>hi</strong></p>");
    // A message shown later renders at once.
    const later = document.createElement("div");
    act(() => render(h(Markdown, { text: "Bye" }), later));
    expect(later.querySelector(".markdown")?.innerHTML).toContain("<p>Bye</p>");
    render(null, host);
    render(null, later);
  });
});

describe("a code block while its answer streams", () => {
  it("keeps one set of tools, the same one, after the code as it grows", async () => {
    await loadRenderer();
    const source = signal("Here:\n\n```py\ndef");
    const host = document.createElement("div");
    act(() => render(h(Markdown, { source }), host));
    const tools = host.querySelector("pre .code-tools");
    expect(tools?.textContent).toBe("pyCopy");
    for (const more of [" total", "(rows", "):\n", "    return", " 1\n", "```", "\n\nDone"]) {
      act(() => void (source.value += more));
      const pre = host.querySelector("pre")!;
      expect(pre.querySelectorAll(".code-tools")).toHaveLength(1);
      expect(pre.lastChild).toBe(tools);
    }
    expect(host.querySelector("pre code")?.textContent).toBe("def total(rows):\n    return 1\n");
    expect(host.querySelector(".markdown")?.textContent).toContain("Done");
    render(null, host);
  });

  it("gives tools to a block whose own HTML names the tools' classes", async () => {
    await loadRenderer();
    const host = document.createElement("div");
    act(() => render(h(Markdown, { text: '<pre><span class="code-tools"><span class="code-copy">x</span></span></pre>' }), host));
    expect(host.querySelector("pre")?.lastElementChild?.querySelector("button.code-copy")?.textContent).toBe("Copy");
    render(null, host);
  });
});
