import { test } from "node:test";
import assert from "node:assert/strict";
import { CARD_GAP, SNAP_MARGIN, cardHeightPx, cardMaxHeight, cardPlacement, clampIntoArea, monitorAt } from "../../geometry.js";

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
  assert.deepEqual(cardPlacement(800, pills, scale, height, area), { up: true, room: 800 }, "148 px below the pills is too little");
  assert.equal(800 - height, 548);
  assert.equal(800 - height + height, 800);
  // With room enough the card opens downward; without a work area never upward.
  assert.deepEqual(cardPlacement(500, pills, scale, height, area), { up: false, room: 1000 - 552 });
  assert.deepEqual(cardPlacement(800, pills, scale, height, null), { up: false, room: null });
  // Fractional CSS heights are rounded up before scaling.
  assert.equal(cardHeightPx(151.2, 25.5, 1.5), Math.round(152 * 1.5) - Math.round(26 * 1.5));
});

test("cardPlacement: below when it fits, else above when it fits, else the roomier side", () => {
  const screen = rect(0, 0, 1920, 1080);
  const panel = rect(0, 32, 1920, 1048);
  const cases = [
    // [what, window y, pills CSS height, scale, card height, area, expected]
    ["fits below", 100, 26, 1, 300, screen, { up: false, room: 954 }],
    ["exactly fits below", 754, 26, 1, 300, screen, { up: false, room: 300 }],
    ["a pixel short below, fits above", 755, 26, 1, 300, screen, { up: true, room: 755 }],
    ["fits on neither side, more room below", 500, 76, 1, 700, screen, { up: false, room: 504 }],
    ["fits on neither side, more room above", 540, 76, 1, 700, screen, { up: true, room: 540 }],
    ["fits on neither side, equal room: below", 502, 76, 1, 700, screen, { up: false, room: 502 }],
    ["more room above the pills on the screen", 510, 76, 1, 700, screen, { up: true, room: 510 }],
    ["but a panel at the top leaves less there", 510, 76, 1, 700, panel, { up: false, room: 494 }],
    ["scale 2: powerline card on a 1080-pixel screen", 520, 26, 2, 620, screen, { up: true, room: 520 }],
    ["scale 2: the pills' height is scaled", 480, 26, 2, 620, screen, { up: false, room: 548 }],
    ["pills above the work area: no room there", 10, 26, 1, 2000, panel, { up: false, room: 1044 }],
    ["pills below the work area: no room at all", 1200, 26, 1, 2000, screen, { up: true, room: 1200 }],
    ["no work area: downward, not limited", 500, 26, 1, 2000, null, { up: false, room: null }],
  ];
  for (const [what, y, pills, scale, card, area, expected] of cases) {
    assert.deepEqual(cardPlacement(y, pills, scale, card, area), expected, what);
  }
});

test("cardMaxHeight: the card box that, with the gap, fits the room", () => {
  const cases = [
    // [room (physical), scale, expected CSS height]
    [504, 1, 504 - CARD_GAP],
    [540, 2, 270 - CARD_GAP],
    [541, 2, 270 - CARD_GAP],
    [301, 1.5, 200 - CARD_GAP],
    [CARD_GAP, 1, 0],
    [3, 1, 0],
    [0, 2, 0],
  ];
  for (const [room, scale, expected] of cases) assert.equal(cardMaxHeight(room, scale), expected, `${room} at ${scale}`);
});
