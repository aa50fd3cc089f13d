import { test } from "node:test";
import assert from "node:assert/strict";
import { shouldFade } from "../../fade.js";

const NOW = Date.parse("2026-03-02T12:00:00Z");
const iso = (ms) => new Date(ms).toISOString();

const meter = (pct, { active = true, resetsIn = 3600e3 } = {}) => ({
  pct,
  active,
  resets_at: resetsIn === null ? null : iso(NOW + resetsIn),
  window_minutes: 300,
});
const reading = (session, weekly = null) => ({ provider: "claude", status: "ok", session, weekly });
const row = (r, extra = {}) => ({ visible: true, reading: r, resetUrgent: false, ...extra });

const calm = {
  enabled: true,
  hovering: false,
  dragging: false,
  cardOpen: false,
  wakeUntil: NOW - 1,
  warnAt: 60,
  rows: [row(reading(meter(10))), row(null)],
};

test("each awake condition alone keeps the widget unfaded", () => {
  assert.equal(shouldFade(calm, NOW), true);
  const cases = [
    ["fade off", { enabled: false }],
    ["hovering", { hovering: true }],
    ["dragging", { dragging: true }],
    ["card open", { cardOpen: true }],
    ["inside a wake period", { wakeUntil: NOW + 1 }],
  ];
  for (const [name, change] of cases) {
    assert.equal(shouldFade({ ...calm, ...change }, NOW), false, name);
  }
  assert.equal(shouldFade({ ...calm, wakeUntil: NOW }, NOW), true, "the period ends at wakeUntil");
});

test("hot rows keep it awake, cooled or hidden ones do not", () => {
  const cases = [
    // [name, rows, warnAt, fades]
    ["session at 60 % with a future reset", [row(reading(meter(60)))], 60, false],
    ["weekly at 90 %", [row(reading(meter(5), meter(90)))], 60, false],
    ["59.9 % is below the threshold", [row(reading(meter(59.9)))], 60, true],
    ["a reset that passed 30 s ago", [row(reading(meter(80, { resetsIn: -30e3 })))], 60, true],
    ["an active window without a reset time", [row(reading(meter(80, { resetsIn: null })))], 60, false],
    ["an inactive window", [row(reading(meter(80, { active: false })))], 60, true],
    ["a window without a percent", [row(reading(meter(null)))], 60, true],
    ["a hidden provider", [row(reading(meter(95)), { visible: false })], 60, true],
    ["an urgent reset alarm", [row(reading(meter(5)), { resetUrgent: true })], 60, false],
    ["an urgent alarm on a hidden pill", [row(null, { visible: false, resetUrgent: true })], 60, true],
    ["tide: 70 % is below 75", [row(reading(meter(70)))], 75, true],
    ["tide: 75 %", [row(reading(meter(75)))], 75, false],
    ["hot second row", [row(reading(meter(5))), row(reading(meter(99)))], 60, false],
  ];
  for (const [name, rows, warnAt, fades] of cases) {
    assert.equal(shouldFade({ ...calm, rows, warnAt }, NOW), fades, name);
  }
});

test("nothing hot matters while an awake condition holds", () => {
  assert.equal(shouldFade({ ...calm, rows: [row(reading(meter(95)))], enabled: false }, NOW), false);
});
