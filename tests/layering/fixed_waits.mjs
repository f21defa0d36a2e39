// The journeys and the end-to-end tests wait for what the program shows, not
// for a fixed time. A fixed wait may only be a poll (the pause between looks
// at a condition, or the limit on such a wait) or the pace a test sets or
// measures, and it says which on its own line: "poll: <what it looks at>" or
// "pace: <what it paces>".
//
// Waits are found by the primitives that make them, not by how a line spells
// them: the page's scripts are read as the engine parses them (TypeScript's
// parser), so an alias, an import under another name or a comment inside a
// call changes nothing; C++ is read after the preprocessor, so a macro is read
// where it is used; a shell command is found in a script and in a string that
// a test hands to a shell or a spawn.
//
//   node fixed_waits.mjs SOURCE_DIR BUILD_DIR   checks the tree
//   node fixed_waits.mjs --plants BUILD_DIR     checks the check
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";

const here = new URL(".", import.meta.url).pathname;
const ts = createRequire(join(here, "../../web/package.json"))("typescript");

const marked = /(\/\/|#|\/\*)[^"]*(poll|pace): /;
// A shell that runs `sleep`: at a command's start, after a path, `command`
// or `exec`; or Python's time.sleep handed to an interpreter.
const shellSleep = /(^|[;&|({`]|\$\(|\s)\s*((command|exec|busybox)\s+)?(\S*\/)?sleep(\s|$|["')])|time\.sleep\(|read\s+(-\S+\s+)*-t/;

// JavaScript: the timer primitives, the modules that hand them out, the
// primitive a thread blocks on, and a call of a helper named sleep.
const jsTimers = new Set(["setTimeout", "setInterval"]);
const jsTimerModules = new Set(["timers", "node:timers", "timers/promises", "node:timers/promises"]);

function jsWaits(file, text) {
  const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, ts.ScriptKind.JS);
  const found = [];
  const note = (node, what) => found.push({ line: source.getLineAndCharacterOfPosition(node.getStart(source)).line, what });
  const visit = (node) => {
    if (ts.isIdentifier(node) || ts.isPrivateIdentifier(node)) {
      if (jsTimers.has(node.text)) note(node, node.text);
      if (node.text === "Atomics") note(node, "Atomics");
    } else if (ts.isStringLiteralLike(node)) {
      if (jsTimerModules.has(node.text)) note(node, `the module ${node.text}`);
      else if (jsTimers.has(node.text)) note(node, node.text);
      else if (shellSleep.test(node.text) || node.text === "--delay") note(node, JSON.stringify(node.text));
    } else if (ts.isCallExpression(node)) {
      const callee = ts.isPropertyAccessExpression(node.expression) ? node.expression.name : node.expression;
      if (ts.isIdentifier(callee) && callee.text === "sleep") note(node, "sleep()");
    } else if ((ts.isWhileStatement(node) || ts.isForStatement(node) || ts.isDoStatement(node)) && isEmpty(node.statement)) {
      if (/\b(Date\.now|performance\.now|hrtime)\b/.test(node.getText(source))) note(node, "a loop that spins on the clock");
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

function isEmpty(statement) {
  return ts.isEmptyStatement(statement) || (ts.isBlock(statement) && statement.statements.length === 0);
}

// C++: the calls that sleep, and the event waits handed no event (poll with
// no descriptor, select with none), read in the preprocessor's output.
const cppSleeps = new Set(["nanosleep", "clock_nanosleep", "usleep", "sleep", "sleep_for", "sleep_until", "alarm"]);
const cppEventWaits = { poll: 1, ppoll: 1, select: 0, pselect: 0 };

function includeFlags(build) {
  const commands = readFileSync(join(build, "compile_commands.json"), "utf8");
  const flags = new Set();
  for (const m of commands.matchAll(/(-I|-isystem )([^ "\\]+)/g)) flags.add(m[0]);
  return [...flags].flatMap((f) => (f.startsWith("-isystem ") ? ["-isystem", f.slice(9)] : [f]));
}

// The preprocessed text of `file`, as [line of `file`, text] pairs.
function preprocessed(file, flags) {
  const out = execFileSync("g++", ["-std=c++20", "-E", "-x", "c++", ...flags, file], {
    encoding: "utf8",
    maxBuffer: 1 << 28,
    stdio: ["ignore", "pipe", "pipe"],
  });
  const lines = [];
  let current = "",
    at = 0;
  for (const line of out.split("\n")) {
    const marker = /^# (\d+) "(.*)"/.exec(line);
    if (marker) {
      at = Number(marker[1]);
      current = marker[2];
      continue;
    }
    if (current === file && line.trim() !== "") lines.push([at - 1, line]);
    at++;
  }
  return lines;
}

// The identifiers and string literals of one line of C++, in order.
function cppTokens(line) {
  const tokens = [];
  const re = /"((?:[^"\\]|\\.)*)"|'(?:[^'\\]|\\.)*'|([A-Za-z_]\w*)|(\d[\w.']*)|(\S)/g;
  for (const m of line.matchAll(re)) {
    if (m[1] !== undefined) tokens.push({ string: m[1] });
    else if (m[2]) tokens.push({ word: m[2] });
    else if (m[3]) tokens.push({ number: m[3] });
    else if (m[4]) tokens.push({ punct: m[4] });
  }
  return tokens;
}

// The arguments of the call whose "(" is tokens[open], split at its top-level commas.
function callArguments(tokens, open) {
  const args = [[]];
  for (let i = open + 1, depth = 0; i < tokens.length; i++) {
    const p = tokens[i].punct;
    if (p === "(" || p === "{" || p === "[") depth++;
    if (p === ")" || p === "}" || p === "]") {
      if (depth === 0) return args;
      depth--;
    }
    if (p === "," && depth === 0) args.push([]);
    else args[args.length - 1].push(tokens[i]);
  }
  return args;
}

const nothing = (arg) => arg.length === 1 && (arg[0].number === "0" || arg[0].word === "nullptr" || arg[0].word === "NULL");

function cppWaits(file, flags) {
  const found = [];
  for (const [line, text] of preprocessed(file, flags)) {
    const tokens = cppTokens(text);
    tokens.forEach((t, i) => {
      if (t.word && cppSleeps.has(t.word) && tokens[i + 1]?.punct === "(") found.push({ line, what: `${t.word}()` });
      if (t.word in cppEventWaits && tokens[i + 1]?.punct === "(") {
        const args = callArguments(tokens, i + 1);
        if (args.length > 2 && (nothing(args[cppEventWaits[t.word]]) || (t.word.endsWith("poll") && nothing(args[0]))))
          found.push({ line, what: `${t.word}() with no descriptor` });
      }
      if (t.string !== undefined && (shellSleep.test(t.string) || t.string === "--delay")) found.push({ line, what: JSON.stringify(t.string) });
    });
  }
  return found;
}

function shellWaits(text) {
  const found = [];
  text.split("\n").forEach((line, i) => {
    if (shellSleep.test(line.replace(/(^|\s)#.*$/, ""))) found.push({ line: i, what: "sleep" });
  });
  return found;
}

// The unnamed fixed waits of one file.
function unnamedWaits(file, flags) {
  const text = readFileSync(file, "utf8");
  const lines = text.split("\n");
  const found = /\.(cpp|h)$/.test(file) ? cppWaits(file, flags) : /\.sh$/.test(file) ? shellWaits(text) : jsWaits(file, text);
  return found.filter((f) => !marked.test(lines[f.line] ?? ""));
}

function checkTree(src, build) {
  const files = execFileSync("git", ["ls-files", "--cached", "--others", "--exclude-standard", "--", "web/e2e/*.mjs", "tests/e2e/*", "tests/install/*.sh"], {
    cwd: src,
    encoding: "utf8",
  })
    .split("\n")
    .filter((f) => /\.(mjs|js\.in|cpp|h|sh)$/.test(f));
  const flags = ["-I" + join(src, "src"), "-I" + join(src, "tests"), ...includeFlags(build)];
  let count = 0;
  for (const file of files) {
    for (const f of unnamedWaits(join(src, file), flags)) {
      console.error(
        `${file}:${f.line + 1}: a fixed wait that is neither a poll nor a pace (${f.what}): ${readFileSync(join(src, file), "utf8").split("\n")[f.line].trim()}`,
      );
      count++;
    }
  }
  if (count) {
    console.error("wait for what the page or the program shows instead, or say on the line which it is (// poll: … or // pace: …)");
    process.exit(1);
  }
  console.log(`every fixed wait in ${files.length} files is a named poll or pace`);
}

// Each spelling of a fixed wait, planted alone in a file of its kind, is
// found; each wait on an event, and each named one, is not.
const plants = {
  waits: [
    ["js", "await new Promise((r) => setTimeout(r, 3000));"],
    ["js", 'import { setTimeout as pause } from "node:timers/promises";\nawait pause(3000);'],
    ["js", 'const t = await import("timers/promises");\nawait t.setTimeout(3000);'],
    ["js", 'const { setTimeout: later } = require("node:timers");\nlater(() => {}, 3000);'],
    ["js", 'globalThis["setTimeout"](() => {}, 3000);'],
    ["js", "const wait = setInterval;\nwait(() => {}, 3000);"],
    ["js", "Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 3000);"],
    ["js", 'import { execSync } from "node:child_process";\nexecSync("sleep 3");'],
    ["js", 'spawnSync("/bin/sleep", ["3"]);'],
    ["js", "await j.sleep(/* a while */ 3000);"],
    ["js", "for (const end = Date.now() + 3000; Date.now() < end; );"],
    ["cpp", "#include <thread>\n#include <chrono>\nvoid f() { std::this_thread::sleep_for(std::chrono::seconds(3)); }"],
    ["cpp", "#include <unistd.h>\nvoid f() { usleep(3000000); }"],
    ["cpp", "#include <unistd.h>\nvoid f() { sleep(3); }"],
    ["cpp", "#include <time.h>\nvoid f() { timespec t{3, 0}; nanosleep(&t, nullptr); }"],
    ["cpp", "#include <poll.h>\nvoid f() { poll(nullptr, 0, 3000); }"],
    ["cpp", "#include <sys/select.h>\nvoid f() { timeval t{3, 0}; select(0, nullptr, nullptr, nullptr, &t); }"],
    ["cpp", "#include <unistd.h>\n#define NAP(s) ::sleep(s)\nvoid f() { NAP(3); }"],
    ["cpp", '#include <cstdlib>\nvoid f() { std::system("sleep 3"); }'],
    ["sh", "sleep 3"],
    ["sh", "x=1; /usr/bin/sleep 3"],
    ["sh", 'python3 -c "import time; time.sleep(3)"'],
    ["sh", "read -r -t 3 line < /dev/tty"],
  ],
  events: [
    ["js", "await new Promise((r) => setTimeout(r, 100)); // poll: asks the page again"],
    ["js", 'const slept = "the window slept";\nawait j.until("ready", () => ready());'],
    ["js", "for (const end = Date.now() + 3000; Date.now() < end; ) await step();"],
    ["cpp", "#include <poll.h>\nvoid f(int fd) { pollfd p{fd, POLLIN, 0}; poll(&p, 1, 200); }"],
    ["cpp", "#include <future>\nvoid f(std::future<int>& x) { x.wait_for(std::chrono::seconds(3)); }"],
    ["cpp", "#include <thread>\nvoid f() { std::this_thread::sleep_for(std::chrono::milliseconds(50));  // poll: the lock\n}"],
    ["sh", "sleep 0.1 # poll: the exit"],
    ["sh", 'echo "asleep" # the word alone'],
  ],
};

function checkPlants(build) {
  const dir = mkdtempSync(join(tmpdir(), "fixed-waits-"));
  const flags = includeFlags(build);
  const failures = [];
  try {
    for (const [expected, cases] of [
      [true, plants.waits],
      [false, plants.events],
    ]) {
      cases.forEach(([kind, text], i) => {
        const file = join(dir, `plant${expected ? "w" : "e"}${i}.${kind === "js" ? "mjs" : kind}`);
        writeFileSync(file, text + "\n");
        const found = unnamedWaits(file, flags).length > 0;
        if (found !== expected) failures.push(`${expected ? "missed" : "wrongly found"}: ${text}`);
      });
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  if (failures.length) {
    console.error(failures.join("\n"));
    process.exit(1);
  }
  console.log(`${plants.waits.length} planted waits found, ${plants.events.length} waits on events left alone`);
}

if (process.argv[2] === "--plants") checkPlants(process.argv[3]);
else checkTree(process.argv[2], process.argv[3]);
