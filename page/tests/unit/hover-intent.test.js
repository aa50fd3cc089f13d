import { test } from "node:test";
import assert from "node:assert/strict";
import { HoverIntent } from "../../hover-intent.js";

// Drives a HoverIntent with pointer samples every `step` ms, as the poll does, and returns the
// answers that were not null with their times. The card follows the answers.
function run(samples, { step = 120, hasData = true, intent = new HoverIntent(), cardOpen = false } = {}) {
  const state = { cardOpen };
  const answers = [];
  let now = 1000;
  for (const inside of samples) {
    const answer = intent.sample(inside, hasData, state.cardOpen, now);
    if (answer) {
      answers.push([answer, now - 1000]);
      state.cardOpen = answer === "open";
    }
    now += step;
  }
  return { answers, intent, cardOpen: state.cardOpen };
}

const IN = true;
const OUT = false;

test("opens at the first sample at least 350 ms after the pointer came in", () => {
  // Samples at 0, 120, 240, 360: the fourth is 360 ms after entering.
  assert.deepEqual(run([IN, IN, IN, IN, IN]).answers, [["open", 360]]);
  // Exactly 350 ms opens; 349 does not.
  const intent = new HoverIntent();
  assert.equal(intent.sample(true, true, false, 0), null);
  assert.equal(intent.sample(true, true, false, 349), null);
  assert.equal(intent.sample(true, true, false, 350), "open");
});

test("leaving after 300 ms never opens; one sample outside restarts the count", () => {
  assert.deepEqual(run([IN, IN, IN, OUT, OUT, OUT]).answers, []);
  // In for 240 ms, out once, back in: the count starts again at the re-entry (720 ms).
  assert.deepEqual(run([IN, IN, IN, OUT, IN, IN, IN, IN]).answers, [["open", 840]]);
});

test("no open without data, also after a long rest", () => {
  assert.deepEqual(run(Array(20).fill(IN), { hasData: false }).answers, []);
  // Data arriving later opens at once, the rest already counts.
  const intent = new HoverIntent();
  intent.sample(true, false, false, 0);
  assert.equal(intent.sample(true, false, false, 1000), null);
  assert.equal(intent.sample(true, true, false, 1120), "open");
});

test("closes at the first sample at least 180 ms after leaving; a return cancels the close", () => {
  const open = [IN, IN, IN, IN];
  assert.deepEqual(run([...open, OUT, OUT, OUT]).answers, [["open", 360], ["close", 720]]);
  // Out for 120 ms, then back: stays open.
  const back = run([...open, OUT, IN, OUT, IN, IN]);
  assert.deepEqual(back.answers, [["open", 360]]);
  assert.equal(back.cardOpen, true);
  // Exactly 180 ms closes.
  const intent = new HoverIntent();
  intent.sample(false, true, true, 0);
  assert.equal(intent.sample(false, true, true, 179), null);
  assert.equal(intent.sample(false, true, true, 180), "close");
});

test("suppressed: closes an open card, opens nothing until a sample outside", () => {
  const intent = new HoverIntent();
  intent.suppress();
  assert.equal(intent.sample(true, true, true, 0), "close");
  for (let t = 120; t < 2000; t += 120) assert.equal(intent.sample(true, true, false, t), null);
  // One sample outside lifts the suppression; then the full open delay is needed again.
  assert.equal(intent.sample(false, true, false, 2000), null);
  assert.equal(intent.suppressed, false);
  assert.equal(intent.sample(true, true, false, 2120), null);
  assert.equal(intent.sample(true, true, false, 2360), null);
  assert.equal(intent.sample(true, true, false, 2470), "open");
});

test("reset forgets a stay inside and a suppression", () => {
  const intent = new HoverIntent();
  intent.sample(true, true, false, 0);
  intent.reset();
  assert.equal(intent.sample(true, true, false, 400), null, "a reset restarts the open delay");
  assert.equal(intent.sample(true, true, false, 750), "open");
  intent.suppress();
  intent.reset();
  assert.equal(intent.suppressed, false);
});
