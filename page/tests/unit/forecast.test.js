import { test } from "node:test";
import assert from "node:assert/strict";
import { learningText, minutesText, plainForecast, technicalForecast } from "../../forecast.js";

const NOW = new Date(2026, 2, 2, 10, 0).getTime(); // local 10:00, so "today" holds in any zone
const MIN = 60e3;
const at = (ms) => new Date(NOW + ms).toISOString();

const trend = (extra) => ({
  points: [],
  window_start: at(-120 * MIN),
  resets_at: at(185 * MIN),
  rate_per_hour: 6,
  observed_minutes: 60,
  required_minutes: 15,
  sample_count: 12,
  full_at: null,
  pct_at_reset: 78.2,
  ...extra,
});

test("minutesText", () => {
  const cases = [[0, "0m"], [15, "15m"], [59, "59m"], [60, "1h"], [65, "1h5m"], [90, "1h30m"], [120, "2h"], [1500, "25h"], [-3, "0m"]];
  for (const [m, text] of cases) assert.equal(minutesText(m), text, String(m));
});

test("learning texts", () => {
  const cases = [
    [{ sample_count: 0, observed_minutes: 0, required_minutes: 15 }, "Waiting for this widget’s first reading"],
    [{ sample_count: 2, observed_minutes: 20, required_minutes: 15 }, "Learning trend · waiting for more readings"],
    [{ sample_count: 3, observed_minutes: 10, required_minutes: 15 }, "Learning trend · 10m of 15m recorded · ~5m left"],
    [{ sample_count: 2, observed_minutes: 10, required_minutes: 15 }, "Learning trend · 10m of 15m recorded · ~5m left"],
    [{ sample_count: 9, observed_minutes: 65, required_minutes: 120 }, "Learning trend · 1h5m of 2h recorded · ~55m left"],
    [{ sample_count: 5, observed_minutes: 130, required_minutes: 120 }, "Learning trend · 2h10m of 2h recorded"],
    [{ sample_count: 1, observed_minutes: -4, required_minutes: 15 }, "Learning trend · 0m of 15m recorded · ~15m left"],
  ];
  for (const [t, text] of cases) assert.equal(learningText(t), text, JSON.stringify(t));
});

test("technical forecast in each case", () => {
  const cases = [
    [{ rate_per_hour: null, sample_count: 3, observed_minutes: 10 }, "Learning trend · 10m of 15m recorded · ~5m left", ""],
    [{ full_at: at(80 * MIN) }, "⚠ 100% in ~1h20m · resets in 3h05m", "warn"],
    [{ full_at: at((49 * 60) * MIN), resets_at: at((74 * 60) * MIN) }, "⚠ 100% in ~2d1h · resets in 3d2h", "warn"],
    [{ rate_per_hour: 0.4 }, "no recent usage", ""],
    [{ rate_per_hour: 0.5 }, "✓ on pace for ~78% at reset", "ok"],
    [{ pct_at_reset: null }, "✓ on pace for ~0% at reset", "ok"],
    [{ pct_at_reset: 124.5 }, "✓ on pace for ~125% at reset", "ok"],
  ];
  for (const [change, text, tone] of cases) {
    assert.deepEqual(technicalForecast(trend(change), NOW), { text, tone }, JSON.stringify(change));
  }
});

test("plain forecast in each case", () => {
  const fourPm = new Date(2026, 2, 2, 16, 0).toISOString();
  const cases = [
    [{ rate_per_hour: null }, "Still getting to know your pace", ""],
    [{ full_at: fourPm }, "At this pace you may run out at 4 pm", "warn"],
    [{ full_at: at(30 * MIN) }, "At this pace you may run out in 30 min", "warn"],
    [{ rate_per_hour: 0.49 }, "Quiet lately · nothing used recently", ""],
    [{ pct_at_reset: 97.2 }, "Cutting it close · nearly all used by the refill", "warn"],
    [{ pct_at_reset: 95.5 }, "On track · about 5% left when it refills", "ok"],
    [{ pct_at_reset: 60.4 }, "On track · about 40% left when it refills", "ok"],
    [{ pct_at_reset: 130 }, "Cutting it close · nearly all used by the refill", "warn"],
    [{ pct_at_reset: null }, "On track · about 100% left when it refills", "ok"],
  ];
  for (const [change, text, tone] of cases) {
    assert.deepEqual(plainForecast(trend(change), NOW), { text, tone }, JSON.stringify(change));
  }
});
