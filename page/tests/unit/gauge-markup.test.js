import { test } from "node:test";
import assert from "node:assert/strict";
import { gaugeKind, gaugeMarkup, NIXIE_PATHS } from "../../gauges.js";

const count = (text, pattern) => (text.match(pattern) ?? []).length;

test("simple kinds: LEDs by cells, blocks, bar, pencil and water parts", () => {
  assert.equal(gaugeMarkup({ meter: "leds", cells: 14 }), "<b></b>".repeat(14));
  assert.equal(gaugeMarkup({ meter: "leds", cells: 16 }), "<b></b>".repeat(16));
  assert.equal(gaugeMarkup({ meter: "blocks", cells: 12 }), '<span class="on"></span><span class="off"></span>');
  assert.equal(gaugeMarkup({ meter: "bar", cells: 0 }), "<i></i>");
  const pencil = gaugeMarkup({ meter: "pencil" });
  assert.match(
    pencil,
    /^<span class="pencil-ghost"[^>]*><\/span><span class="pencil"[^>]*><span class="eraser"><\/span><span class="ferrule"><\/span><span class="wood"><\/span><span class="tip"><\/span><\/span>$/,
  );
  const water = gaugeMarkup({ meter: "water" });
  assert.match(
    water,
    /^<span class="tide-glass"[^>]*><span class="tide-water"><\/span><span class="tide-reflection"><\/span><\/span><span class="tide-base"[^>]*><\/span>$/,
  );
  assert.equal(count(pencil + water, /aria-hidden="true"/g), 4);
});

test("an unknown kind gets the orbit", () => {
  assert.equal(gaugeKind({ meter: "sundial" }), "orbit");
  assert.equal(gaugeMarkup({ meter: "sundial" }), gaugeMarkup({ meter: "orbit" }));
});

test("orbit dial: 23 ticks over 270 degrees, track, fill, reticle, point", () => {
  const svg = gaugeMarkup({ meter: "orbit" });
  assert.match(svg, /^<svg class="orbit" viewBox="0 0 40 40" width="40" height="40" overflow="visible" aria-hidden="true">/);
  const ticks = [...svg.matchAll(/<line x1="20" y1="1" x2="20" y2="([\d.]+)" transform="rotate\(([\d.]+) 20 20\)"><\/line>/g)];
  assert.equal(ticks.length, 23);
  ticks.forEach(([, y2, angle], i) => {
    assert.equal(y2, [0, 11, 22].includes(i) ? "4" : "2.5", `tick ${i}`);
    assert.ok(Math.abs(Number(angle) - (225 + (i * 270) / 22)) < 1e-3, `tick ${i} at ${angle}`);
  });
  assert.equal(Number(ticks[22][2]) - Number(ticks[0][2]), 270);
  const order = [...svg.matchAll(/<(g|circle|path) class="([a-z-]+)"/g)].map((m) => m[2]);
  assert.deepEqual(order, ["orbit-ticks", "orbit-track", "orbit-fill", "orbit-reticle", "orbit-point"]);
  for (const part of ["track", "fill"]) {
    assert.match(svg, new RegExp(`<circle class="orbit-${part}" cx="20" cy="20" r="14.5" pathLength="100" transform="rotate\\(135 20 20\\)">`));
  }
  assert.match(svg, /<path class="orbit-reticle" d="M17 20h6M20 17v6">/);
  assert.match(svg, /<circle class="orbit-point" cx="20" cy="20" r="1.5">/);
});

test("nixie: three tubes of ten digit paths in stacking order, unit, bargraph and scale", () => {
  const html = gaugeMarkup({ meter: "nixie" });
  const expected = {
    0: "M6 2.2C9.2 2.2 10 5.5 10 9S9.2 15.8 6 15.8 2 12.5 2 9 2.8 2.2 6 2.2Z",
    1: "M4.1 4.1 6 2.2V15.8",
    2: "M2.4 5C2.6 3 4 2.2 6 2.2c2.2 0 3.6 1.4 3.6 3.2 0 2.2-1.8 3.6-4 5.6l-3.4 4.8h7.6",
    3: "M2.6 3.4C3.4 2.6 4.6 2.2 6 2.2c2.2 0 3.4 1.3 3.4 3 0 2-1.6 3.2-4 3.2 2.8 0 4.4 1.5 4.4 3.8s-1.6 3.6-3.8 3.6c-1.6 0-3-.6-3.8-1.6",
    4: "M8 15.8V2.2L2 11.8h8.2",
    5: "M9.4 2.2H3.2l-.6 6C3.4 7.4 4.6 7 6 7c2.4 0 3.8 1.8 3.8 4.4S8.2 15.8 5.8 15.8c-1.6 0-2.8-.6-3.6-1.6",
    6: "M8.8 2.8C8 2.4 7 2.2 6.2 2.2c-2.8 0-4 3.4-4 7.4s1.4 6.2 3.8 6.2 3.8-1.8 3.8-4.2-1.4-4-3.7-4c-1.9 0-3.3 1.2-3.8 2.8",
    7: "M2.2 2.2h7.6l-5 13.6",
    8: "M6 8.4C3.9 8.4 2.6 7.2 2.6 5.3S4 2.2 6 2.2s3.4 1.2 3.4 3.1S8.1 8.4 6 8.4c-2.4 0-3.8 1.4-3.8 3.7s1.6 3.7 3.8 3.7 3.8-1.4 3.8-3.7S8.4 8.4 6 8.4Z",
    9: "M3.2 15.2c.8.4 1.8.6 2.6.6 2.8 0 4-3.4 4-7.4S8.4 2.2 6 2.2 2.2 4 2.2 6.4s1.4 4 3.7 4c1.9 0 3.3-1.2 3.8-2.8",
  };
  assert.deepEqual(NIXIE_PATHS, expected);
  const tubes = html.split('<span class="tube">').slice(1);
  assert.equal(tubes.length, 3);
  for (const tube of tubes) {
    assert.match(tube, /^<svg viewBox="0 0 12 18" aria-hidden="true">/);
    const paths = [...tube.matchAll(/<path data-d="(\d)" d="([^"]+)"><\/path>/g)];
    assert.deepEqual(paths.map((p) => Number(p[1])), [3, 8, 9, 4, 0, 5, 7, 2, 6, 1]);
    for (const [, d, path] of paths) assert.equal(path, expected[d], `digit ${d}`);
  }
  assert.match(html, /^<span class="nixie-bank">(<span class="tube">.*?<\/svg><\/span>){3}<span class="nixie-unit" aria-hidden="true">%<\/span><\/span>/);
  assert.match(
    html,
    /<\/span><span class="in13" aria-hidden="true"><span class="in13-column"><\/span><span class="in13-spot"><\/span><\/span><span class="in13-scale" aria-hidden="true"><\/span>$/,
  );
});
