import { test } from "node:test";
import assert from "node:assert/strict";
import { checkedAgoText, updatedAgoText, resetClockText, formatSpend } from "../../card-text.js";

const NOW = Date.parse("2026-03-02T12:00:00Z");
const ago = (ms) => new Date(NOW - ms).toISOString();

test("freshness texts of both voices", () => {
  const cases = [
    // [fetched_at, checkedAgoText, updatedAgoText]
    [null, "not checked yet", "never"],
    ["garbage", "not checked yet", "never"],
    [ago(0), "checked just now", "0s ago"],
    [ago(-5000), "checked just now", "0s ago"], // a clock ahead of the page never goes negative
    [ago(42e3), "checked just now", "42s ago"],
    [ago(59.4e3), "checked just now", "59s ago"],
    [ago(59.6e3), "checked just now", "1m ago"],
    [ago(60e3), "checked 1 min ago", "1m ago"],
    [ago(179e3), "checked 2 min ago", "2m ago"],
    [ago(75 * 60e3), "checked 75 min ago", "75m ago"],
  ];
  for (const [fetched, checked, updated] of cases) {
    assert.equal(checkedAgoText(fetched, NOW), checked, `checked ${fetched}`);
    assert.equal(updatedAgoText(fetched, NOW), updated, `updated ${fetched}`);
  }
});

test("reset clock: today or the weekday, then the locale's time", () => {
  // Local instants, so the case holds in any time zone.
  const now = new Date(2026, 2, 2, 10, 0).getTime(); // Monday
  const local = (d, h, m) => new Date(2026, 2, d, h, m).toISOString();
  const clean = (s) => s.replace(/\u202f/g, " ");
  assert.equal(clean(resetClockText(local(2, 15, 5), now, "en-US")), "today 3:05 PM");
  assert.equal(clean(resetClockText(local(6, 9, 0), now, "en-US")), "Fri 9:00 AM");
  assert.equal(clean(resetClockText(local(3, 0, 30), now, "en-US")), "Tue 12:30 AM");
  assert.equal(resetClockText(local(2, 15, 5), now, "de-DE"), "today 15:05");
  assert.equal(resetClockText(null, now, "en-US"), "");
});

test("spend: formatted in the currency's code, or nothing when unusable", () => {
  assert.deepEqual(formatSpend({ used: 12.34, limit: 50, currency: "usd" }, "en-US"), {
    used: "$12.34",
    limit: "$50.00",
  });
  assert.deepEqual(formatSpend({ used: 0, limit: 20, currency: "EUR" }, "de-DE"), {
    used: "0,00\u00a0€",
    limit: "20,00\u00a0€",
  });
  const unusable = [
    ["null", null],
    ["text", "12 USD"],
    ["US$", { used: 1, limit: 2, currency: "US$" }],
    ["two letters", { used: 1, limit: 2, currency: "US" }],
    ["non-ASCII letters", { used: 1, limit: 2, currency: "ÜSD" }],
    ["negative used", { used: -1, limit: 2, currency: "USD" }],
    ["null limit", { used: 1, limit: null, currency: "USD" }],
    ["infinite", { used: Infinity, limit: 2, currency: "USD" }],
    ["above 2^53 - 1", { used: 1, limit: 2 ** 53, currency: "USD" }],
    ["amount as text", { used: "1", limit: 2, currency: "USD" }],
  ];
  for (const [name, spend] of unusable) assert.equal(formatSpend(spend, "en-US"), null, name);
  assert.notEqual(formatSpend({ used: 1, limit: 2 ** 53 - 1, currency: "USD" }, "en-US"), null);
});
