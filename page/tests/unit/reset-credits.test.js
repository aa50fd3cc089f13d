import { test } from "node:test";
import assert from "node:assert/strict";
import { resetCreditsSection } from "../../reset-credits.js";

const NOW = Date.parse("2026-03-02T12:00:00Z");
const H = 3600e3;
const credit = (title, expiresIn, extra = {}) => ({
  title,
  expires_at: expiresIn === null ? null : new Date(NOW + expiresIn).toISOString(),
  expiry_known: true,
  ...extra,
});
const section = (rc, cached, provider) => resetCreditsSection(rc, cached, provider, NOW, "en-US");

test("nothing reported", () => {
  const cases = [
    ["claude", false, "Claude hasn’t reported saved limit resets for this connection."],
    ["claude", true, "No cached reset reading yet. Waiting for usage to refresh."],
    ["codex", true, "Codex hasn’t reported earned reset credits."],
  ];
  for (const [provider, cached, note] of cases) {
    const s = section(null, cached, provider);
    assert.equal(s.count, "Not reported");
    assert.equal(s.cached, false);
    assert.deepEqual(s.rows, []);
    assert.deepEqual(s.notes, [note], `${provider} cached=${cached}`);
  }
  assert.deepEqual(
    [section(null, false, "claude").title, section(null, false, "claude").label],
    ["Limit resets", "Claude limit resets"],
  );
  assert.deepEqual(
    [section(null, false, "codex").title, section(null, false, "codex").label],
    ["Earned resets", "Earned reset credits"],
  );
});

test("a cached Claude reading drops the expired credit and says so", () => {
  const s = section({ available_count: 2, credits: [credit("Old", -H), credit("Spare", 30 * H)] }, true, "claude");
  assert.equal(s.cached, true);
  assert.equal(s.count, "1 cached");
  assert.deepEqual(s.rows.map((r) => [r.title, r.urgency]), [["Spare", "normal"]]);
  assert.equal(s.notes.at(-1), "Last successful reading · current availability couldn’t be checked.");
});

test("Codex keeps expired credits and reports the missing ones", () => {
  const s = section(
    { available_count: 3, credits: [credit("Late", 5 * H), credit(null, -H)] },
    false,
    "codex",
  );
  assert.equal(s.count, "3 last reported");
  assert.deepEqual(
    s.rows.map((r) => [r.title, r.status]),
    [["Rate-limit reset", "Expired · awaiting update"], ["Late", "Expires in 5h 00m"]],
  );
  assert.deepEqual(s.notes, [
    "Use earned resets in Codex before they expire.",
    "Expiry details unavailable for 1 reset.",
  ]);
});

test("rows sorted by expiry, those without an instant last in their order", () => {
  const s = section(
    {
      available_count: 5,
      credits: [
        credit("never", null),
        credit("day", 30 * H),
        credit("unknown", 2 * H, { expiry_known: false }),
        credit("hour", 0.5 * H),
        credit("", 10 * H),
      ],
    },
    false,
    "claude",
  );
  assert.equal(s.count, "5 available");
  assert.deepEqual(
    s.rows.map((r) => [r.title, r.urgency, r.status]),
    [
      ["hour", "urgent", "Expires in 30m"],
      ["Rate-limit reset", "soon", "Expires in 10h 00m"],
      ["day", "normal", "Expires in 1d 6h"],
      ["never", "none", "Does not expire"],
      ["unknown", "unknown", "Expiry not reported"],
    ],
  );
  assert.equal(s.rows[0].time.datetime, "2026-03-02T12:30:00.000Z");
  assert.equal(s.rows[3].time, null);
  assert.deepEqual(s.notes, ["Use saved resets in Claude’s Settings → Usage. Vantor does not redeem them."]);
});

test("counts of zero and large counts", () => {
  assert.deepEqual(section({ available_count: 0, credits: [credit("x", H)] }, false, "claude").notes, [
    "No saved limit resets available.",
  ]);
  assert.deepEqual(section({ available_count: 0, credits: null }, false, "codex").notes, ["No earned resets available."]);
  const cachedZero = section({ available_count: 0, credits: [] }, true, "claude");
  assert.equal(cachedZero.count, "0 cached");
  assert.deepEqual(cachedZero.notes, [
    "No unexpired resets in the cached reading.",
    "Last successful reading · current availability couldn’t be checked.",
  ]);
  const many = section({ available_count: 1200, credits: null }, false, "codex");
  assert.equal(many.count, "1,200 available");
  assert.equal(many.notes[1], "Expiry details unavailable for 1,200 resets.");
  // A cached Codex reading: no cached section, the count says "last reported".
  const codexCached = section({ available_count: 1, credits: [credit("a", 30 * H)] }, true, "codex");
  assert.equal(codexCached.cached, false);
  assert.equal(codexCached.count, "1 last reported");
  assert.equal(codexCached.notes.at(-1), "Cached data · confirm current availability in Codex.");
});
