// Colours the code blocks of model and provider answers. It is part of the
// renderer's script, loaded after the first frame, and its output (spans with
// a class round escaped text) goes through the sanitiser with the rest.
import hljs from "highlight.js/lib/core";
import bash from "highlight.js/lib/languages/bash";
import c from "highlight.js/lib/languages/c";
import cpp from "highlight.js/lib/languages/cpp";
import csharp from "highlight.js/lib/languages/csharp";
import css from "highlight.js/lib/languages/css";
import diff from "highlight.js/lib/languages/diff";
import go from "highlight.js/lib/languages/go";
import java from "highlight.js/lib/languages/java";
import javascript from "highlight.js/lib/languages/javascript";
import json from "highlight.js/lib/languages/json";
import python from "highlight.js/lib/languages/python";
import rust from "highlight.js/lib/languages/rust";
import sql from "highlight.js/lib/languages/sql";
import typescript from "highlight.js/lib/languages/typescript";
import xml from "highlight.js/lib/languages/xml";
import yaml from "highlight.js/lib/languages/yaml";

// The languages answers use most; their usual aliases (js, ts, py, sh, html…)
// come with them.
const LANGUAGES = { bash, c, cpp, csharp, css, diff, go, java, javascript, json, python, rust, sql, typescript, xml, yaml };
for (const [name, language] of Object.entries(LANGUAGES)) hljs.registerLanguage(name, language);

const escape = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

// A fence's first word names its language when it looks like a name.
const LANGUAGE_NAME = /^[\w+#.-]{1,24}$/;

// The code block's HTML: coloured when the fence names a language known
// here, plain (escaped) otherwise.
export function codeBlock(code: string, lang: string | undefined): string {
  const word = lang?.trim().split(/\s+/)[0] ?? "";
  const name = LANGUAGE_NAME.test(word) ? word : "";
  const known = name !== "" && hljs.getLanguage(name) !== undefined;
  const body = known ? hljs.highlight(code, { language: name, ignoreIllegals: true }).value : escape(code);
  return `<pre><code${name ? ` class="language-${name}"` : ""}>${body}\n</code></pre>\n`;
}
