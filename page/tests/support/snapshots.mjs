// Snapshot fixtures for the card and pointer tests, in the form the host sends, with times
// relative to the page clock's start (T0 + 1000 in widget.mjs).
import { T0 } from "./widget.mjs";

export const NOW = T0 + 1000;
export const MIN = 60e3;
export const HOUR = 60 * MIN;
export const at = (ms) => new Date(NOW + ms).toISOString();

export function meter(pct, resetsIn, windowMinutes, extra = {}) {
  return { pct, resets_at: resetsIn === null ? null : at(resetsIn), active: true, window_minutes: windowMinutes, ...extra };
}

export function trend(m, extra = {}) {
  const resets = Date.parse(m.resets_at);
  return {
    points: [
      [resets - m.window_minutes * MIN, 0],
      [NOW - 30 * MIN, m.pct / 2],
      [NOW, m.pct],
    ],
    window_start: new Date(resets - m.window_minutes * MIN).toISOString(),
    resets_at: m.resets_at,
    rate_per_hour: 6,
    observed_minutes: 60,
    required_minutes: 15,
    sample_count: 12,
    full_at: null,
    pct_at_reset: 78.2,
    ...extra,
  };
}

// The fresh, verified Claude reading of the card's main example.
export function claudeSnapshot(extra = {}) {
  const session = meter(42.4, 40 * MIN, 300);
  const weekly = meter(71, (3 * 24 + 2) * HOUR, 10080);
  return {
    provider: "claude",
    status: "ok",
    message: null,
    account: { label: "ada@example.com", workspace: "Analytical", source: "Claude Code login", scope_verified: true },
    session,
    weekly,
    session_trend: trend(session),
    weekly_trend: trend(weekly, { rate_per_hour: 2, full_at: at((2 * 24 + 1) * HOUR), pct_at_reset: 140, required_minutes: 120 }),
    extra_meters: [{ label: "Opus wk", ...meter(12, (3 * 24 + 2) * HOUR, 10080) }],
    spend: { used: 12.34, limit: 50, currency: "usd" },
    reset_credits: null,
    plan: "max",
    fetched_at: at(-42e3),
    ...extra,
  };
}

export function codexSnapshot(extra = {}) {
  const session = meter(20, 2 * HOUR, 300);
  const weekly = meter(35, 4 * 24 * HOUR, 10080);
  return {
    provider: "codex",
    status: "ok",
    message: null,
    account: { label: "ada@example.com", workspace: null, source: "Codex", scope_verified: true },
    session,
    weekly,
    session_trend: trend(session, { rate_per_hour: null, observed_minutes: 10, sample_count: 3, pct_at_reset: null }),
    weekly_trend: null,
    extra_meters: [],
    spend: null,
    reset_credits: null,
    plan: "plus",
    fetched_at: at(-42e3),
    ...extra,
  };
}

// Local time and number formats of the tests: UTC and US English, whatever the machine's.
export async function utcEnglish(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Emulation.setTimezoneOverride", { timezoneId: "UTC" });
  await cdp.send("Emulation.setLocaleOverride", { locale: "en-US" });
}
