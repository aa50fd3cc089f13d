// The forecast line under each sparkline, in both voices, and the learning text shown while a
// trend has no rate yet. Pure; `now` is wall-clock milliseconds.

import { countdownText, friendlyTime, roundHalfUp } from "./text.js";

// Below this many percent per hour the window counts as unused.
const QUIET_RATE = 0.5;
// Fewer percent than this left at the refill reads as "cutting it close".
const CLOSE_LEFT = 5;

const present = (v) => v !== null && v !== undefined;
const count = (v) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

// "2h", "1h30m", "15m".
export function minutesText(m) {
  const whole = Math.max(0, roundHalfUp(count(m)));
  const hours = Math.floor(whole / 60);
  const rest = whole % 60;
  if (hours > 0) return rest > 0 ? `${hours}h${rest}m` : `${hours}h`;
  return `${whole}m`;
}

export function learningText(trend) {
  if (count(trend.sample_count) === 0) return "Waiting for this widget’s first reading";
  const observed = Math.max(0, count(trend.observed_minutes));
  const required = count(trend.required_minutes);
  const missing = Math.max(0, required - observed);
  if (missing === 0 && count(trend.sample_count) < 3) return "Learning trend · waiting for more readings";
  const base = `Learning trend · ${minutesText(observed)} of ${minutesText(required)} recorded`;
  return missing > 0 ? `${base} · ~${minutesText(missing)} left` : base;
}

// { text, tone } with tone "", "warn" or "ok".
export function technicalForecast(trend, now = Date.now()) {
  if (!present(trend.rate_per_hour)) return { text: learningText(trend), tone: "" };
  if (present(trend.full_at)) {
    return {
      text: `⚠ 100% in ~${countdownText(trend.full_at, now)} · resets in ${countdownText(trend.resets_at, now)}`,
      tone: "warn",
    };
  }
  if (trend.rate_per_hour < QUIET_RATE) return { text: "no recent usage", tone: "" };
  return { text: `✓ on pace for ~${roundHalfUp(count(trend.pct_at_reset))}% at reset`, tone: "ok" };
}

export function plainForecast(trend, now = Date.now()) {
  if (!present(trend.rate_per_hour)) return { text: "Still getting to know your pace", tone: "" };
  if (present(trend.full_at)) {
    return { text: `At this pace you may run out ${friendlyTime(trend.full_at, now)}`, tone: "warn" };
  }
  if (trend.rate_per_hour < QUIET_RATE) return { text: "Quiet lately · nothing used recently", tone: "" };
  const left = Math.max(0, roundHalfUp(100 - count(trend.pct_at_reset)));
  if (left < CLOSE_LEFT) return { text: "Cutting it close · nearly all used by the refill", tone: "warn" };
  return { text: `On track · about ${left}% left when it refills`, tone: "ok" };
}
