// The nixie theme's endless animations in Chromium: the IN-13 stripe, the crit flicker and the
// warning lamp, what they show over a cycle and that reduced motion stops them all.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openWidget, sleep, useBrowser } from "../support/widget.mjs";
import { claudeSnapshot, codexSnapshot, meter, HOUR } from "../support/snapshots.mjs";

const env = useBrowser();

// Claude: an ok session and a weekly forecast, so its tail warns and its lamp blinks. Codex: a
// weekly window at crit.
const snapshots = [
  claudeSnapshot(),
  codexSnapshot({ weekly: meter(90, 4 * 24 * HOUR, 10080) }),
];

async function openNixie(options = {}) {
  return openWidget(env, {
    host: { snapshots, settings: { theme: "nixie", provider_display: "both" } },
    viewport: { width: 900, height: 160 },
    ...options,
  });
}

// A pill holds its head, the session meter, the weekly meter and its tail.
const meterSelector = (provider, kind) => `.pill[data-provider="${provider}"] > .meter:nth-child(${kind === "session" ? 2 : 3})`;

// The running animations of the page by name, each with what it animates.
function animations(page) {
  return page.evaluate(() =>
    document.getAnimations().map((a) => ({
      name: a.animationName,
      target: a.effect.target.className,
      pseudo: a.effect.pseudoElement ?? null,
      duration: a.effect.getTiming().duration,
      iterations: a.effect.getTiming().iterations,
    })),
  );
}

// Pauses every animation of one name at the same time in its cycle (ms).
function seek(page, name, ms) {
  return page.evaluate(
    ([name, ms]) => {
      for (const a of document.getAnimations()) {
        if (a.animationName !== name) continue;
        a.pause();
        a.currentTime = ms;
      }
    },
    [name, ms],
  );
}

// The stripe layer's horizontal offset, in CSS pixels.
function stripeOffset(page, selector) {
  return page.evaluate((sel) => {
    const t = getComputedStyle(document.querySelector(`${sel} .in13-column`), "::before").transform;
    return t === "none" ? 0 : new DOMMatrixReadOnly(t).m41;
  }, selector);
}

test("the IN-13 stripe travels one 8 px period in 2.6 s, a device pixel at a time", async (t) => {
  for (const scale of [1, 2]) {
    await t.test(`scale ${scale}`, async () => {
      const w = await openNixie({ scale });
      const sel = meterSelector("claude", "session");
      assert.equal(await w.page.locator(`${sel} .in13-column`).isVisible(), true);
      // Real time: it moves of its own accord.
      const offsets = new Set();
      for (let i = 0; i < 6; i++) {
        offsets.add(await stripeOffset(w.page, sel));
        await sleep(200);
      }
      assert.ok(offsets.size > 1, `the stripe stood still at ${[...offsets]}`);

      const stripes = (await animations(w.page)).filter((a) => a.name === "in13-travel");
      // One per active window's column: two meters on each pill.
      assert.equal(stripes.length, 4);
      for (const a of stripes) assert.deepEqual(a, { name: "in13-travel", target: "in13-column", pseudo: "::before", duration: 2600, iterations: Infinity });

      // Over the cycle: one device pixel per step, the pattern's 8 px per period, back to the start.
      const steps = 8 * scale;
      const seen = [];
      for (let k = 0; k <= steps; k++) {
        // Just inside a step and just before the next one: both show the step's position.
        for (const at of [k * (2600 / steps) + 1, (k + 1) * (2600 / steps) - 1]) {
          await seek(w.page, "in13-travel", at % 2600);
          seen.push(await stripeOffset(w.page, sel));
        }
      }
      const want = [];
      for (let k = 0; k <= steps; k++) want.push((k % steps) / scale, (k % steps) / scale);
      assert.deepEqual(seen, want);
      await w.context.close();
    });
  }
});

test("on the screen the stripes move one pixel per step over the whole column and repeat after 2.6 s", async () => {
  const w = await openNixie();
  const col = w.page.locator(`${meterSelector("codex", "weekly")} .in13-column`);
  const box = await col.boundingBox();
  // The column but the spot's glow over its first 5 px and the fade over its last 5 px.
  const x = Math.round(box.x) + 6;
  const width = Math.floor(box.width) - 19;
  const shot = (dx) => w.page.screenshot({ clip: { x: x + dx, y: Math.round(box.y), width, height: Math.floor(box.height) } });
  // The column's own flicker would change its opacity between two shots: hold it at full.
  await seek(w.page, "nixie-flicker", 0);
  await seek(w.page, "in13-travel", 1);
  const first = [];
  for (let dx = 0; dx < 8; dx++) first.push(await shot(dx));
  for (let k = 1; k <= 8; k++) {
    await seek(w.page, "in13-travel", (k * 325 + 1) % 2600);
    // The pattern repeats every 8 px: k px to the right is the first picture seen 8 - k px further on.
    const now = await shot(0);
    assert.ok(now.equals(first[(8 - k) % 8]), `after ${k} steps the stripes stand ${k} px right of the start, edge to edge`);
    if (k % 8 !== 0) assert.ok(!now.equals(first[0]), `after ${k} steps the picture has changed`);
  }
  await w.context.close();
});

test("at crit the lit strokes and the column flicker together on a 3.1 s stepped cycle", async () => {
  const w = await openNixie();
  const crit = meterSelector("codex", "weekly");
  const ok = meterSelector("codex", "session");
  const flickers = (await animations(w.page)).filter((a) => a.name === "nixie-flicker");
  assert.equal(flickers.length, 1, "one clock, on the crit meter");
  assert.equal(flickers[0].duration, 3100);
  assert.equal(flickers[0].iterations, Infinity);
  const opacities = (sel) =>
    w.page.evaluate((s) => {
      const lit = [...document.querySelectorAll(`${s} .tube path.on`)].map((p) => getComputedStyle(p).opacity);
      return { lit: [...new Set(lit)], column: getComputedStyle(document.querySelector(`${s} .in13-column`)).opacity };
    }, sel);
  const cases = [
    [0.1, "1"],
    [0.369, "1"],
    [0.371, "0.55"],
    [0.389, "0.55"],
    [0.391, "1"],
    [0.709, "1"],
    [0.711, "0.7"],
    [0.719, "0.7"],
    [0.721, "1"],
    [0.99, "1"],
  ];
  for (const [share, opacity] of cases) {
    await seek(w.page, "nixie-flicker", share * 3100);
    assert.deepEqual(await opacities(crit), { lit: [opacity], column: opacity }, `at ${share * 100} % of the cycle`);
    assert.deepEqual(await opacities(ok), { lit: ["1"], column: "1" }, "a meter below crit is steady");
  }
  // A stale meter at crit: dimmed and steady.
  await w.host.emit("usage", codexSnapshot({ status: "error", message: "down", weekly: meter(90, 4 * 24 * HOUR, 10080) }));
  assert.deepEqual((await animations(w.page)).filter((a) => a.name === "nixie-flicker"), []);
  assert.deepEqual(await opacities(crit), { lit: ["0.4"], column: "0.4" });
  await w.context.close();
});

test("with reduced motion nothing moves: the nixie stripes, flicker and lamp, the instrument's sweep", async (t) => {
  for (const [motion, want] of [
    ["no-preference", ["in13-travel", "nixie-flicker", "nixie-lamp"]],
    ["reduce", []],
  ]) {
    await t.test(`nixie, ${motion}`, async () => {
      const w = await openNixie({ beforeLoad: (page) => page.emulateMedia({ reducedMotion: motion }) });
      assert.equal(await w.page.locator(".pill[data-provider='claude'] .tail.warn").count(), 1);
      const names = [...new Set((await animations(w.page)).map((a) => a.name))].sort();
      assert.deepEqual(names, want);
      // The stripes still show, and with reduced motion they stand still.
      const sel = meterSelector("claude", "session");
      assert.equal(await w.page.locator(`${sel} .in13-column`).isVisible(), true);
      const first = await stripeOffset(w.page, sel);
      await sleep(700);
      if (motion === "reduce") assert.equal(await stripeOffset(w.page, sel), first);
      await w.context.close();
    });
    await t.test(`instrument hover, ${motion}`, async () => {
      const w = await openWidget(env, {
        host: { snapshots, settings: { theme: "obsidian", provider_display: "both" } },
        viewport: { width: 900, height: 160 },
        beforeLoad: (page) => page.emulateMedia({ reducedMotion: motion }),
      });
      await w.page.hover(".pill[data-provider='claude'] .tail");
      const names = (await animations(w.page)).map((a) => a.name);
      assert.deepEqual(names, motion === "reduce" ? [] : ["instrument-sweep"]);
      await w.context.close();
    });
  }
});
