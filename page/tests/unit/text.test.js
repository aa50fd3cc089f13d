// Calendar cases below assume this zone: it changes to summer time on 29 March 2026.
process.env.TZ = "Europe/Berlin";

import { test } from "node:test";
import assert from "node:assert/strict";
import {
  clockText,
  countdownText,
  escapeHtml,
  expiryCountdownText,
  friendlyTime,
  parseInstant,
  plainLeftText,
  plainStatusText,
  plainWindowName,
  providerLabel,
  refillText,
  shortFriendlyTime,
  technicalStatusText,
  technicalWindowLabel,
} from "../../text.js";

const MIN = 60_000;
const local = (y, mo, d, h = 0, mi = 0, s = 0) => new Date(y, mo - 1, d, h, mi, s).getTime();
// A Wednesday, 10:00 local time.
const NOW = local(2026, 1, 7, 10, 0);

test("the pinned zone is in force, with its summer-time change", () => {
  assert.equal(new Date(local(2026, 3, 28, 12)).getTimezoneOffset(), -60);
  assert.equal(new Date(local(2026, 3, 29, 12)).getTimezoneOffset(), -120);
});

test("parseInstant reads RFC 3339 with any fraction and offset", () => {
  const base = Date.UTC(2025, 5, 1, 12, 0, 0);
  const year = (y, ...rest) => new Date(0).setUTCFullYear(y, ...rest);
  for (const [text, want] of [
    ["2025-06-01T12:00:00Z", base],
    ["2025-06-01T12:00:00.5Z", base + 500],
    ["2025-06-01T12:00:00.250Z", base + 250],
    ["2025-06-01T12:00:00.001500Z", base + 1],
    ["2025-06-01T12:00:00.999999999Z", base + 999],
    ["2025-06-01T12:00:00.000000001Z", base],
    ["2025-06-01T12:00:00.1234567890123Z", base + 123],
    ["2025-06-01T14:30:00+02:30", base],
    ["2025-06-01T07:00:00-05:00", base],
    ["2025-06-01t12:00:00z", base],
    ["2025-06-01 12:00:00Z", base],
    ["2024-02-29T00:00:00Z", Date.UTC(2024, 1, 29)],
    ["1970-01-01T00:00:00Z", 0],
    // A leap second on the last day of a month is the first instant of the next month.
    ["2025-06-30T23:59:60Z", Date.UTC(2025, 6, 1)],
    // Years below 100 are those years, not 1900 to 1999; the year 0 is a leap year.
    ["0050-01-01T00:00:00Z", year(50, 0, 1)],
    ["0000-02-29T00:00:00Z", year(0, 1, 29)],
  ]) {
    assert.equal(parseInstant(text), want, String(text));
  }
});

test("parseInstant rejects what is not an RFC 3339 date-time", () => {
  for (const text of [
    "",
    "yesterday",
    "2025-06-01",
    "2025-06-01T12:00:00",
    "2025-06-01T12:00:00.Z",
    "2025-02-30T12:00:00Z",
    "2025-02-29T12:00:00Z",
    "1900-02-29T12:00:00Z",
    "2025-04-31T12:00:00Z",
    "2025-13-01T12:00:00Z",
    "2025-00-01T12:00:00Z",
    "2025-06-01T24:00:00Z",
    "2025-06-01T12:60:00Z",
    "2025-06-01T12:00:61Z",
    "2025-06-01T12:00:00+24:00",
    "2025-06-01T12:00:00+02:60",
    "2025-06-01T12:00:00+0200",
    " 2025-06-01T12:00:00Z",
    "2025-06-01T12:00:00Z ",
    null,
    undefined,
    1234,
  ]) {
    assert.equal(parseInstant(text), null, String(text));
  }
});

test("countdownText rounds to whole minutes and picks the unit", () => {
  for (const [minutes, want] of [
    [null, "–"],
    [-30, "now"],
    [0, "now"],
    [0.49, "now"],
    [0.5, "1m"],
    [7, "7m"],
    [39.6, "40m"],
    [59.4, "59m"],
    [59.5, "1h00m"],
    [60, "1h00m"],
    [79.6, "1h20m"],
    [245, "4h05m"],
    [1439, "23h59m"],
    [1440, "1d0h"],
    [3 * 1440 + 2 * 60, "3d2h"],
    [2 * 1440 + 3 * 60 + 59, "2d3h"],
  ]) {
    const t = minutes === null ? null : NOW + minutes * MIN;
    assert.equal(countdownText(t, NOW), want, `${minutes} min`);
  }
  assert.equal(countdownText(new Date(NOW + 90 * MIN).toISOString(), NOW), "1h30m");
  assert.equal(countdownText("not a time", NOW), "–");
});

test("expiryCountdownText rounds up and spaces its parts", () => {
  for (const [ms, want] of [
    [-1, "expired"],
    [0, "expired"],
    [1, "less than 1m"],
    [59_999, "less than 1m"],
    [60_000, "1m"],
    [60_001, "2m"],
    [30 * MIN, "30m"],
    [45 * MIN - 1, "45m"],
    [59 * MIN + 1, "1h 00m"],
    [(3 * 60 + 5) * MIN, "3h 05m"],
    [(26 * 60) * MIN, "1d 2h"],
    [1440 * MIN - 1, "1d 0h"],
  ]) {
    assert.equal(expiryCountdownText(NOW + ms, NOW), want, `${ms} ms`);
  }
  assert.equal(expiryCountdownText(null, NOW), "expired");
});

test("clockText uses a 12-hour clock and drops zero minutes", () => {
  for (const [h, m, want] of [
    [0, 0, "12 am"],
    [0, 30, "12:30 am"],
    [9, 5, "9:05 am"],
    [11, 59, "11:59 am"],
    [12, 0, "12 pm"],
    [12, 30, "12:30 pm"],
    [15, 0, "3 pm"],
    [15, 5, "3:05 pm"],
    [23, 45, "11:45 pm"],
  ]) {
    assert.equal(clockText(local(2026, 1, 7, h, m)), want);
  }
});

test("friendlyTime: minutes, then today, tomorrow by calendar day, then the weekday", () => {
  const cases = [
    ["no time", NOW, null, "soon"],
    ["past", NOW, NOW - 10 * MIN, "any minute now"],
    ["61 s", NOW, NOW + 61_000, "any minute now"],
    ["90 s", NOW, NOW + 90_000, "in 2 min"],
    ["40 min", NOW, NOW + 40 * MIN, "in 40 min"],
    ["59.4 min", NOW, NOW + 59.4 * MIN, "in 59 min"],
    ["later today", NOW, local(2026, 1, 7, 15, 0), "at 3 pm"],
    ["just before midnight", NOW, local(2026, 1, 7, 23, 59), "at 11:59 pm"],
    ["90 min ahead at 23:00", local(2026, 1, 7, 23, 0), local(2026, 1, 8, 0, 30), "tomorrow at 12:30 am"],
    ["tomorrow afternoon", NOW, local(2026, 1, 8, 15, 0), "tomorrow at 3 pm"],
    ["day after tomorrow", NOW, local(2026, 1, 9, 0, 0), "on Friday"],
    ["eight days ahead", NOW, local(2026, 1, 15, 10, 0), "on Thursday"],
    // Sunday 29 March 2026 has 23 hours here: tomorrow is a calendar day, not 24 hours.
    ["spring change, late Sunday", local(2026, 3, 28, 23, 30), local(2026, 3, 29, 23, 0), "tomorrow at 11 pm"],
    ["spring change, early Monday", local(2026, 3, 28, 23, 30), local(2026, 3, 30, 0, 15), "on Monday"],
    // Sunday 25 October 2026 has 25 hours.
    ["autumn change, late Sunday", local(2026, 10, 24, 22, 0), local(2026, 10, 25, 23, 30), "tomorrow at 11:30 pm"],
  ];
  for (const [name, now, t, want] of cases) {
    assert.equal(friendlyTime(t, now), want, name);
  }
  assert.equal(friendlyTime(new Date(local(2026, 1, 7, 15, 0)).toISOString(), NOW), "at 3 pm");
});

test("shortFriendlyTime shortens weekdays and drops the word at", () => {
  for (const [t, want] of [
    [null, "soon"],
    [NOW + 30_000, "any minute now"],
    [NOW + 12 * MIN, "in 12 min"],
    [local(2026, 1, 7, 15, 0), "3 pm"],
    [local(2026, 1, 8, 15, 0), "tomorrow 3 pm"],
    [local(2026, 1, 10, 15, 0), "Sat"],
  ]) {
    assert.equal(shortFriendlyTime(t, NOW), want);
  }
});

test("plainWindowName names sessions, weeks and other lengths", () => {
  for (const [minutes, kind, long, short] of [
    [300, "session", "This session", "Session"],
    [null, "session", "This session", "Session"],
    [0, "weekly", "This week", "Week"],
    [null, "weekly", "This week", "Week"],
    [10080, "weekly", "This week", "Week"],
    [10080, "session", "This week", "Week"],
    [43200, "weekly", "30-day limit", "30-day"],
    [1440, "weekly", "1-day limit", "1-day"],
    [10000, "weekly", "Longer limit", "Long"],
  ]) {
    assert.equal(plainWindowName(minutes, kind, false), long, `${minutes} ${kind}`);
    assert.equal(plainWindowName(minutes, kind, true), short, `${minutes} ${kind} short`);
  }
});

test("technicalWindowLabel writes the window length or the fallback", () => {
  for (const [meter, want] of [
    [null, "5h"],
    [{ window_minutes: null }, "5h"],
    [{ window_minutes: 0 }, "5h"],
    [{ window_minutes: 300 }, "5h"],
    [{ window_minutes: 10080 }, "wk"],
    [{ window_minutes: 43200 }, "30d"],
    [{ window_minutes: 1440 }, "1d"],
    [{ window_minutes: 120 }, "2h"],
    [{ window_minutes: 90 }, "90m"],
  ]) {
    assert.equal(technicalWindowLabel(meter, "5h"), want, JSON.stringify(meter));
  }
});

test("plainLeftText says what is left", () => {
  for (const [pct, active, want] of [
    [null, true, "--"],
    [null, false, "--"],
    [Number.NaN, true, "--"],
    [42, false, "all yours"],
    [42.4, true, "58% left"],
    [42.5, true, "57% left"],
    [0, true, "100% left"],
    [-5, true, "100% left"],
    [99.4, true, "1% left"],
    [99.5, true, "none left"],
    [130, true, "none left"],
  ]) {
    assert.equal(plainLeftText(pct, active), want, `${pct} ${active}`);
  }
});

test("refillText and providerLabel", () => {
  assert.equal(refillText(NOW + 40 * MIN, true, NOW), "refills in 40 min");
  assert.equal(refillText(local(2026, 1, 7, 15, 0), true, NOW), "refills at 3 pm");
  assert.equal(refillText(null, true, NOW), "refills soon");
  assert.equal(refillText(NOW + 40 * MIN, false, NOW), "fresh and ready");
  assert.deepEqual(["claude", "codex", "other"].map(providerLabel), ["Claude", "Codex", "other"]);
});

test("status lines in both voices", () => {
  const rows = [
    ["stale", "sign-in needs refreshing", "stale · run claude", "stale · run codex"],
    ["no_credentials", "not signed in yet", "no login · connect", "no login · run codex"],
    ["auth_rejected", "please sign in again", "login rejected", "login rejected"],
    ["setup_required", "needs a little setup", "setup required · hover", "setup required · hover"],
    ["plan_required", "needs a paid plan", "needs paid plan", "needs paid plan"],
    ["not_installed", "not installed", "not installed", "not installed"],
    ["error", "offline · trying again", "offline · retrying", "offline · retrying"],
    ["ok", "", "", ""],
    ["toString", "", "", ""],
  ];
  for (const [status, plain, claude, codex] of rows) {
    assert.equal(plainStatusText(status), plain, status);
    assert.equal(technicalStatusText({ provider: "claude", status }), claude, status);
    assert.equal(technicalStatusText({ provider: "codex", status }), codex, status);
  }
});

test("escapeHtml escapes the four markup characters", () => {
  assert.equal(escapeHtml(`<img src=x onerror="a&b">`), "&lt;img src=x onerror=&quot;a&amp;b&quot;&gt;");
  assert.equal(escapeHtml("&amp;"), "&amp;amp;");
});
