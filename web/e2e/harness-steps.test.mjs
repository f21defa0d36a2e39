// A step of a journey that waits for what the page never shows fails within
// its own bound, naming what it waited for; the journey's limit is the last
// resort. Run by ctest with node's own test runner.
import assert from "node:assert/strict";
import { test } from "node:test";
import { Journey, STEP_LIMIT_MS } from "./harness.mjs";

// A journey's waiting alone, without a window: `until` asks `check` again
// and again, as it asks the page.
function journey(remainingMs) {
  const j = Object.create(Journey.prototype);
  j.deadline = Date.now() + remainingMs;
  j.sleep = (ms) => new Promise((r) => setTimeout(r, ms)); // poll: the pause between looks
  return j;
}

test("a step that never sees what it waits for fails at its own bound, saying what it waited for", async () => {
  const started = Date.now();
  await assert.rejects(
    journey(3_600_000).until(() => false, "the send confirmation", 300),
    {
      message: "the step's 0.3 s ran out waiting for the send confirmation",
    },
  );
  assert.ok(Date.now() - started < STEP_LIMIT_MS, "the step waited past its bound");
});

test("a step bounded by less than the journey's limit left names the journey's limit", async () => {
  await assert.rejects(
    journey(200).until(() => false, "the dialog"),
    /^Error: the journey's 1500 s ran out waiting for the dialog$/,
  );
});

test("a step that sees what it waits for gives it back, and names the page's last error if it did not", async () => {
  let looks = 0;
  assert.equal(await journey(60_000).until(() => ++looks === 3 && "shown", "the answer"), "shown");
  await assert.rejects(
    journey(60_000).until(
      () => {
        throw new Error("no such element");
      },
      "the answer",
      300,
    ),
    { message: "the step's 0.3 s ran out waiting for the answer: no such element" },
  );
});
