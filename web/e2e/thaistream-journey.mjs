// A Thai answer streamed in pieces that begin with a combining mark (a tone
// mark or vowel above or below the consonant before it, and SARA AM, whose
// ring sits over that consonant too) looks exactly as the same answer does
// rendered whole: a screenshot of the streamed message is compared pixel by
// pixel with one of the message shown again from the saved conversation.
import { FakeRuntime } from "./fake-runtime.mjs";
import { seedLongSession } from "./fixtures.mjs";
import { differing, firstRun, Journey, journeyArgs } from "./harness.mjs";

const { binary, out } = journeyArgs("binary", "out");

// The pieces part words, before marks that join the character before them
// and inside a Thai run that only a dictionary breaks, and English words
// between letters a font kerns.
const PIECES = [
  "น",
  "้ำ",
  "ใส",
  " ที",
  "่",
  "นี",
  "่",
  " น้",
  "ำ",
  "ตก",
  " ก",
  "็",
  "สวย",
  "ง",
  "าม",
  " ค",
  "ร",
  "ั",
  "บ",
  " ",
  "ผู้",
  "ใ",
  "หญ",
  "ิ",
  "ง",
  " ",
  "เล",
  "่",
  "น",
  "น้",
  "ำ",
  "ที",
  "่",
  "ท",
  "ะ",
  "เล",
  " Wa",
  "ter",
  "fall",
  " of",
  "fi",
  "ce",
  " AV",
  "AT",
  " ",
];
const TOKENS = Array.from({ length: 6 }, () => PIECES).flat();
// As the message shows it: the spaces at its end are no part of its text.
const ANSWER = TOKENS.join("").trim();

const runtime = new FakeRuntime();
const runtimeUrl = await runtime.listen();
const j = new Journey({ binary, out, name: "thaistream", endpoints: { runtime: runtimeUrl } });
const MESSAGE = ".msg-assistant .markdown";

// The message's box on the screen, in the view's pixels.
const box = () => j.exec("const b = document.querySelector(args[0]).getBoundingClientRect(); return [b.x, b.y, b.width, b.height].map(Math.round);", MESSAGE);

let failed = null;
try {
  seedLongSession(j.dataDir);
  await j.start();
  await firstRun(j);
  await j.click(".sidebar .new-chat");
  await j.visible(".composer-input");
  runtime.script({ tokens: TOKENS, pauseMs: 15 });
  await j.type(".composer-input", "เล่าเรื่องน้ำตก");
  await j.key(".composer-input", "Enter");
  await j.until(
    () =>
      j.exec(
        "return !document.querySelector('.composer-send.btn-danger') && document.querySelector(args[0])?.textContent.trim() === args[1];",
        MESSAGE,
        ANSWER,
      ),
    "the whole answer streamed",
  );
  // The streamed message keeps the document its pieces made.
  const pieces = await j.exec(
    `const walk = document.createTreeWalker(document.querySelector(args[0]), NodeFilter.SHOW_TEXT);
    let n = 0;
    while (walk.nextNode()) n++;
    return n;`,
    MESSAGE,
  );
  const streamedBox = await box();
  const streamed = await j.shot("streamed");

  // The same conversation opened again: its answer rendered whole.
  await j.clickText(".session-open", "Quarterly report review");
  await j.waitText(".chat-title", "Quarterly report review");
  await j.until(
    () => j.exec("return [...document.querySelectorAll('.session-open')].filter((e) => !e.textContent.includes('Quarterly')).length === 1;"),
    "the new chat in the list",
  );
  await j.exec("[...document.querySelectorAll('.session-open')].find((e) => !e.textContent.includes('Quarterly')).click(); return true;");
  await j.until(() => j.exec("return document.querySelector(args[0])?.textContent.trim() === args[1];", MESSAGE, ANSWER), "the answer shown again");
  const wholeBox = await box();
  const whole = await j.shot("whole");

  j.report(`streamed message: ${pieces} text nodes for ${TOKENS.length} pieces; box ${streamedBox.join(" ")}, rendered whole ${wholeBox.join(" ")}`);
  if (streamedBox.join() !== wholeBox.join()) throw new Error(`the streamed message's box ${streamedBox} differs from the whole one's ${wholeBox}`);
  const n = await differing(streamed, whole, streamedBox);
  j.report(`pixels that differ between the streamed and the whole message: ${n}`);
  if (n !== 0) throw new Error(`the streamed Thai message differs from the whole one in ${n} pixels`);
} catch (e) {
  failed = await j.failure(e);
} finally {
  await j.stop();
  await runtime.close();
}
if (failed) {
  console.error(`[page] journey failed: ${failed.stack ?? failed}`);
  process.exit(1);
}
