import { test } from "node:test";
import assert from "node:assert/strict";
import { isActiveWindow, levelClass, meterPct } from "../../levels.js";

const NOW = Date.UTC(2026, 0, 7, 10, 0, 0);
const iso = (ms) => new Date(ms).toISOString();

test("levelClass compares the unrounded percent with the theme's thresholds", () => {
  const standard = { warnAt: 60, critAt: 85 };
  const tide = { warnAt: 75, critAt: 90 };
  for (const [theme, pct, want] of [
    [standard, 0, "lvl-ok"],
    [standard, 59.6, "lvl-ok"],
    [standard, 60, "lvl-warn"],
    [standard, 84.99, "lvl-warn"],
    [standard, 85, "lvl-crit"],
    [standard, 120, "lvl-crit"],
    [tide, 74.9, "lvl-ok"],
    [tide, 76, "lvl-warn"],
    [tide, 89, "lvl-warn"],
    [tide, 90, "lvl-crit"],
  ]) {
    assert.equal(levelClass(pct, theme), want, `${pct} of ${theme.warnAt}/${theme.critAt}`);
  }
});

test("isActiveWindow needs active and a reset still ahead", () => {
  for (const [name, m, want] of [
    ["absent", null, false],
    ["inactive", { active: false, resets_at: iso(NOW + 60_000) }, false],
    ["active without reset", { active: true, resets_at: null }, true],
    ["active, reset ahead", { active: true, resets_at: iso(NOW + 1) }, true],
    ["active, reset now", { active: true, resets_at: iso(NOW) }, false],
    ["active, reset passed 30 s ago", { active: true, resets_at: iso(NOW - 30_000) }, false],
    ["active, unreadable reset", { active: true, resets_at: "later" }, false],
  ]) {
    assert.equal(isActiveWindow(m, NOW), want, name);
  }
});

test("meterPct keeps only finite percents", () => {
  assert.deepEqual([{ pct: 42.4 }, { pct: 0 }, { pct: null }, null, { pct: Number.NaN }].map(meterPct), [42.4, 0, null, null, null]);
});
