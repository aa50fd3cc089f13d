import { test } from "node:test";
import assert from "node:assert/strict";
import {
  blockTexts,
  litCount,
  nixieDigits,
  nixieFill,
  nixieNumber,
  orbitFill,
  pencilLeft,
  shownShare,
  waterline,
} from "../../gauge-math.js";

const close = (actual, expected, what) => assert.ok(Math.abs(actual - expected) < 1e-9, `${what}: ${actual} vs ${expected}`);

test("lit LEDs and full blocks round the shown share", () => {
  for (const [f, showLeft, cells, want] of [
    [0.42, false, 14, 6],
    [0.42, true, 14, 8],
    [0.71, false, 14, 10],
    [0.71, true, 14, 4],
    [0, true, 14, 14],
    [0, false, 14, 0],
    [1, false, 16, 16],
    [0.04, false, 12, 0],
    [0.05, false, 12, 1],
  ]) {
    assert.equal(litCount(shownShare(f, showLeft), cells), want, `${f} ${showLeft} ${cells}`);
  }
  assert.deepEqual(blockTexts(0.42, 12), { on: "█████", off: "░░░░░░░" });
  assert.deepEqual(blockTexts(0.04, 12), { on: "", off: "░".repeat(12) });
});

test("pencil --left is the part left with three decimals, whatever the voice", () => {
  for (const [f, want] of [
    [0.42, "0.580"],
    [1, "0.000"],
    [0, "1.000"],
    [0.0004, "1.000"],
  ]) {
    assert.equal(pencilLeft(f), want);
  }
});

test("water --waterline and orbit --fill", () => {
  close(parseFloat(waterline(shownShare(0.8, true))), 20, "80% used, left shown");
  close(parseFloat(waterline(1.4)), 100, "clamped above");
  close(parseFloat(waterline(-0.2)), 0, "clamped below");
  assert.ok(waterline(0.5).endsWith("%"));
  close(Number(orbitFill(1)), 75, "full orbit");
  close(Number(orbitFill(0.42)), 31.5, "42%");
  close(Number(orbitFill(0)), 0, "empty");
});

test("nixie number, digit layout and bargraph length", () => {
  for (const [s, n, digits, fill] of [
    [0.07, 7, ["", "", "7"], "7.0%"],
    [0.42, 42, ["", "4", "2"], "42.0%"],
    [1, 100, ["1", "0", "0"], "100.0%"],
    [0, 0, ["", "", "0"], "0.0%"],
    [0.4249, 42, ["", "4", "2"], "42.5%"],
  ]) {
    assert.equal(nixieNumber(s), n);
    assert.deepEqual(nixieDigits(n), digits);
    assert.equal(nixieFill(s), fill);
  }
});
