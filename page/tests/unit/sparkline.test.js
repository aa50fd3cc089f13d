import { test } from "node:test";
import assert from "node:assert/strict";
import { sparklinePaths } from "../../sparkline.js";

const T0 = Date.parse("2026-03-02T10:00:00Z");
const HOUR = 3600e3;
// A five-hour window drawn 100 px wide: one hour is 20 px.
const trend = (points, extra = {}) => ({
  points,
  window_start: new Date(T0).toISOString(),
  resets_at: new Date(T0 + 5 * HOUR).toISOString(),
  rate_per_hour: 6,
  observed_minutes: 60,
  required_minutes: 15,
  sample_count: 3,
  full_at: null,
  pct_at_reset: null,
  ...extra,
});

test("line, area and dot of the points", () => {
  const p = sparklinePaths(trend([[T0, 0], [T0 + 0.625 * HOUR, 8]]), 100);
  assert.equal(p.line, "M0.0,22.0L12.5,20.4");
  assert.equal(p.area, "M0.0,22.0L12.5,20.4L12.5,24L0.0,24Z");
  assert.deepEqual(p.dot, { cx: "12.5", cy: "20.4", r: 2 });
  assert.equal(p.proj, null);
  assert.deepEqual(p.cap, { x1: 0, y1: "2.0", x2: 100, y2: "2.0" });
});

test("times and percents outside the window are clamped to the box", () => {
  const p = sparklinePaths(trend([[T0 - HOUR, -5], [T0 + 6 * HOUR, 130]]), 100);
  assert.equal(p.line, "M0.0,22.0L100.0,2.0");
});

test("projection to the full time, else to the percent at reset", () => {
  const pts = [[T0, 10], [T0 + HOUR, 30]];
  const full = sparklinePaths(trend(pts, { full_at: new Date(T0 + 3 * HOUR).toISOString(), pct_at_reset: 150 }), 100);
  assert.equal(full.proj, "M20.0,16.0L60.0,2.0");
  const atReset = sparklinePaths(trend(pts, { pct_at_reset: 78.2 }), 100);
  assert.equal(atReset.proj, "M20.0,16.0L100.0,6.4");
  // Above 100 % the projection ends on the cap line.
  assert.equal(sparklinePaths(trend(pts, { pct_at_reset: 140 }), 100).proj, "M20.0,16.0L100.0,2.0");
});

test("nothing to draw: no points, no width, a window without length", () => {
  const one = [[T0, 10]];
  const cases = [
    ["no trend", null, 100],
    ["no points", trend([]), 100],
    ["zero width", trend(one), 0],
    ["negative width", trend(one), -26],
    ["zero-length window", trend(one, { resets_at: new Date(T0).toISOString() }), 100],
    ["window ending before it starts", trend(one, { resets_at: new Date(T0 - HOUR).toISOString() }), 100],
    ["unreadable window start", trend(one, { window_start: "soon" }), 100],
    ["only unusable points", trend([[T0, null], [null, 5]]), 100],
  ];
  for (const [name, t, w] of cases) assert.equal(sparklinePaths(t, w), null, name);
});

test("a single point draws a line of one move and the dot on it", () => {
  const p = sparklinePaths(trend([[T0 + 2.5 * HOUR, 50]]), 100);
  assert.equal(p.line, "M50.0,12.0");
  assert.doesNotMatch(JSON.stringify(p), /NaN|Infinity/);
});
