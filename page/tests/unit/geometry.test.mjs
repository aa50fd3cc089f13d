import { test } from "node:test";
import assert from "node:assert/strict";
import { SNAP_MARGIN, cardHeightPx, clampIntoArea, monitorAt, opensUpward } from "../../geometry.js";

const rect = (x, y, width, height) => ({ position: { x, y }, size: { width, height } });
const mon = (name, x, y, width, height) => ({ name, ...rect(x, y, width, height) });

test("clampIntoArea keeps the window inside and snaps within the margin", () => {
  const area = rect(0, 0, 2560, 1440);
  const size = { width: 400, height: 60 };
  const scale2 = SNAP_MARGIN * 2;
  const cases = [
    // [what, position, size, area, margin, expected]
    ["31 px from the left edge at scale 2 snaps", { x: 31, y: 500 }, size, area, scale2, { x: 0, y: 500 }],
    ["32 px from the left edge at scale 2 stays", { x: 32, y: 500 }, size, area, scale2, { x: 32, y: 500 }],
    ["31 px from the right end snaps", { x: 2560 - 400 - 31, y: 500 }, size, area, scale2, { x: 2160, y: 500 }],
    ["32 px from the right end stays", { x: 2560 - 400 - 32, y: 500 }, size, area, scale2, { x: 2128, y: 500 }],
    ["31 px from the bottom snaps", { x: 500, y: 1440 - 60 - 31 }, size, area, scale2, { x: 500, y: 1380 }],
    ["outside to the left and below is clamped", { x: -300, y: 5000 }, size, area, 0, { x: 0, y: 1380 }],
    ["wider than the area goes to its left edge", { x: 900, y: 10 }, { width: 3000, height: 60 }, area, 0, { x: 0, y: 10 }],
    ["wider than an offset area, snap margin too", { x: 2000, y: 10 }, { width: 3000, height: 60 }, rect(-1280, 0, 2560, 1440), scale2, { x: -1280, y: 0 }],
    ["near both ends of a barely larger area takes the low end", { x: 5, y: 0 }, { width: 2550, height: 60 }, area, scale2, { x: 0, y: 0 }],
    ["margin 0 never snaps", { x: 1, y: 1 }, size, area, 0, { x: 1, y: 1 }],
    ["margin 0 at the high end stays", { x: 2159, y: 1379 }, size, area, 0, { x: 2159, y: 1379 }],
    ["work area offset by a panel", { x: 10, y: 5 }, size, rect(0, 32, 2560, 1408), 0, { x: 10, y: 32 }],
  ];
  for (const [what, position, s, a, margin, expected] of cases) {
    assert.deepEqual(clampIntoArea(position, s, a, margin), expected, what);
  }
});

test("monitorAt picks the containing, else the nearest, else none", () => {
  const left = mon("left", -1920, 0, 1920, 1080);
  const main = mon("main", 0, 0, 2560, 1440);
  const below = mon("below", 0, 1440, 2560, 1440);
  const monitors = [left, main, below];
  const cases = [
    ["inside", { x: 100, y: 100 }, "main"],
    ["left edge is inclusive", { x: 0, y: 100 }, "main"],
    ["top edge is inclusive", { x: 100, y: 1440 }, "below"],
    ["right edge is exclusive", { x: -1, y: 100 }, "left"],
    ["bottom edge is exclusive: the next monitor down", { x: 100, y: 1439 }, "main"],
    ["outside to the right: nearest", { x: 4000, y: 2000 }, "below"],
    ["far left above: nearest", { x: -3000, y: -50 }, "left"],
    // Equidistant from left (dx 0, dy 100) and main (dy 100): the earlier in the list wins.
    ["tie goes to the earlier", { x: 0, y: -100 }, "left"],
  ];
  for (const [what, point, expected] of cases) assert.equal(monitorAt(point, monitors)?.name, expected, what);
  assert.equal(monitorAt({ x: 0, y: -100 }, [main, left]).name, "main", "tie, other order");
  assert.equal(monitorAt({ x: 0, y: 0 }, []), null);
  assert.equal(monitorAt({ x: 0, y: 0 }, undefined), null);
});

test("an upward card at scale 2: 252 px card, window to 548, pills stay at 800", () => {
  const scale = 2;
  const pills = 26;
  const app = 26 + 126;
  const height = cardHeightPx(app, pills, scale);
  assert.equal(height, 304 - 52);
  const area = rect(0, 0, 2560, 1000);
  assert.equal(opensUpward(800, pills, scale, height, area), true, "148 px below the pills is too little");
  assert.equal(800 - height, 548);
  assert.equal(800 - height + height, 800);
  // With room enough the card opens downward; without a work area never upward.
  assert.equal(opensUpward(500, pills, scale, height, area), false);
  assert.equal(opensUpward(800, pills, scale, height, null), false);
  // Fractional CSS heights are rounded up before scaling.
  assert.equal(cardHeightPx(151.2, 25.5, 1.5), Math.round(152 * 1.5) - Math.round(26 * 1.5));
});
