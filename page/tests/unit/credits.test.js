import { test } from "node:test";
import assert from "node:assert/strict";
import { creditUrgency, isCachedReading, pruneExpiredCredits, resetAlarm, tailAlarm } from "../../credits.js";

const NOW = Date.UTC(2026, 0, 7, 10, 0, 0);
const MIN = 60_000;
const iso = (ms) => new Date(ms).toISOString();
const credit = (offsetMs, extra = {}) => ({ title: "Reset", expires_at: iso(NOW + offsetMs), expiry_known: true, ...extra });

test("creditUrgency by expiry", () => {
  for (const [name, c, urgency, at] of [
    ["expiry not known", credit(5 * MIN, { expiry_known: false }), "unknown", null],
    ["no expiry", { title: null, expires_at: null, expiry_known: true }, "none", null],
    ["unreadable expiry", { title: null, expires_at: "soon", expiry_known: true }, "unknown", null],
    ["expired a minute ago", credit(-MIN), "expired", NOW - MIN],
    ["expiring now", credit(0), "expired", NOW],
    ["in 30 min", credit(30 * MIN), "urgent", NOW + 30 * MIN],
    ["in exactly one hour", credit(60 * MIN), "urgent", NOW + 60 * MIN],
    ["just over an hour", credit(60 * MIN + 1), "soon", NOW + 60 * MIN + 1],
    ["in exactly a day", credit(1440 * MIN), "soon", NOW + 1440 * MIN],
    ["in two days", credit(2880 * MIN), "normal", NOW + 2880 * MIN],
  ]) {
    assert.deepEqual(creditUrgency(c, NOW), { urgency, at }, name);
  }
});

test("pruneExpiredCredits drops Claude's expired credits from list and count", () => {
  const rc = { available_count: 3, credits: [credit(-MIN), credit(30 * MIN), credit(-2 * MIN)] };
  assert.deepEqual(pruneExpiredCredits(rc, "claude", NOW), { available_count: 1, credits: [credit(30 * MIN)] });
  // The count never goes below zero, even when the list held more than it counted.
  assert.deepEqual(pruneExpiredCredits({ available_count: 1, credits: [credit(-MIN), credit(-MIN)] }, "claude", NOW), {
    available_count: 0,
    credits: [],
  });
  assert.deepEqual(pruneExpiredCredits({ available_count: 2, credits: null }, "claude", NOW), { available_count: 2, credits: null });
  assert.equal(pruneExpiredCredits(null, "claude", NOW), null);
  assert.equal(pruneExpiredCredits(rc, "codex", NOW), rc);
  assert.equal(rc.credits.length, 3, "the input is not changed");
});

test("resetAlarm picks the earliest credit due within a day", () => {
  const rc = (count, credits) => ({ available_count: count, credits });
  for (const [name, value, want] of [
    ["no credits", null, null],
    ["count zero", rc(0, [credit(30 * MIN)]), null],
    ["no list", rc(2, null), null],
    ["only distant and unknown", rc(2, [credit(3000 * MIN), credit(5 * MIN, { expiry_known: false })]), null],
    ["expired only", rc(1, [credit(-MIN)]), null],
    ["soon", rc(1, [credit(120 * MIN)]), { urgency: "soon", at: NOW + 120 * MIN }],
    ["earliest wins", rc(3, [credit(120 * MIN), credit(30 * MIN), credit(45 * MIN)]), { urgency: "urgent", at: NOW + 30 * MIN }],
  ]) {
    assert.deepEqual(resetAlarm(value, NOW), want, name);
  }
});

test("isCachedReading: stale, failed, with a Claude message, or without a readable time", () => {
  const snap = (extra) => ({ provider: "claude", status: "ok", message: null, fetched_at: iso(NOW - MIN), ...extra });
  for (const [name, s, want] of [
    ["fresh", snap({}), false],
    ["9:59 old", snap({ fetched_at: iso(NOW - 599_999) }), false],
    ["10 minutes old", snap({ fetched_at: iso(NOW - 600_000) }), true],
    ["no time", snap({ fetched_at: null }), true],
    ["bad time", snap({ fetched_at: "yesterday" }), true],
    ["failed status", snap({ status: "error" }), true],
    ["claude message", snap({ message: "Usage taken from the last reading" }), true],
    ["claude empty message", snap({ message: "" }), false],
    ["codex message", snap({ provider: "codex", message: "anything" }), false],
  ]) {
    assert.equal(isCachedReading(s, NOW), want, name);
  }
});

test("tailAlarm: the alarm a snapshot's tail shows", () => {
  const snap = (provider, extra) => ({ provider, status: "ok", message: null, fetched_at: iso(NOW - MIN), ...extra });
  const rc = (count, credits) => ({ available_count: count, credits });
  for (const [name, s, want] of [
    ["no snapshot", null, null],
    ["a cached Claude reading raises none", snap("claude", { fetched_at: iso(NOW - 600_000), reset_credits: rc(1, [credit(30 * MIN)]) }), null],
    ["a current Claude reading does", snap("claude", { reset_credits: rc(1, [credit(30 * MIN)]) }), { urgency: "urgent", at: NOW + 30 * MIN }],
    ["a stale Codex reading with an expiring credit does", snap("codex", { status: "error", reset_credits: rc(1, [credit(120 * MIN)]) }), { urgency: "soon", at: NOW + 120 * MIN }],
    ["Claude's expired credits are pruned off the count", snap("claude", { reset_credits: rc(2, [credit(-MIN), credit(-2 * MIN), credit(30 * MIN)]) }), null],
  ]) {
    assert.deepEqual(tailAlarm(s, NOW), want, name);
  }
});
