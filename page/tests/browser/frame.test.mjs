// The window's clear frame around the content: every layout's shadows and glows fade out inside
// it, and the pointer over it is not over the widget.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openWidget, useBrowser } from "../support/widget.mjs";
import { claudeSnapshot, codexSnapshot, utcEnglish } from "../support/snapshots.mjs";
import { decodePng } from "../support/png.mjs";
import { FRAME_INSET } from "../../geometry.js";
import { themeTable } from "../../themes.js";

const env = useBrowser();
const SNAPSHOTS = [claudeSnapshot(), codexSnapshot()];

// The window as the stand-in has sized it, in CSS pixels, and the #app box in it.
const boxes = (w) =>
  w.page.evaluate(() => {
    const r = document.getElementById("app").getBoundingClientRect();
    return {
      window: { width: window.__fakeHost.window.width, height: window.__fakeHost.window.height },
      app: { left: r.left, top: r.top, right: r.right, bottom: r.bottom },
    };
  });

// What the window shows over a clear desktop: the most opaque pixel on its outermost ring, and
// in the frame around the #app box.
async function edges(w) {
  const { window: size, app } = await boxes(w);
  const png = await w.page.screenshot({ clip: { x: 0, y: 0, ...size }, omitBackground: true, animations: "disabled" });
  const image = decodePng(png);
  const s = image.width / size.width;
  let ring = 0;
  let frame = 0;
  for (let y = 0; y < image.height; y++) {
    for (let x = 0; x < image.width; x++) {
      const a = image.alpha(x, y);
      if (x === 0 || y === 0 || x === image.width - 1 || y === image.height - 1) ring = Math.max(ring, a);
      const inside = x >= app.left * s && x < app.right * s && y >= app.top * s && y < app.bottom * s;
      if (!inside) frame = Math.max(frame, a);
    }
  }
  return { ring, frame, size, app };
}

test("no layout's shadow or glow is cut at the window's edge, with the pills and with the card", async (t) => {
  for (const scale of [1, 2]) {
    for (const theme of themeTable) {
      await t.test(`${theme.id} at scale ${scale}`, async () => {
        const w = await openWidget(env, {
          host: {
            monitors: [{ name: "m", scaleFactor: scale, position: { x: 0, y: 0 }, size: { width: 1920 * scale, height: 1080 * scale } }],
            snapshots: SNAPSHOTS,
            settings: { theme: theme.id, wording: "technical", fade: false },
          },
          scale,
          viewport: { width: 900, height: 900 },
          beforeLoad: utcEnglish,
        });
        const pills = await edges(w);
        assert.deepEqual(
          { left: pills.app.left, top: pills.app.top, width: pills.size.width, height: pills.size.height },
          {
            left: FRAME_INSET,
            top: FRAME_INSET,
            width: Math.ceil(pills.app.right - pills.app.left) + 2 * FRAME_INSET,
            height: Math.ceil(pills.app.bottom - pills.app.top) + 2 * FRAME_INSET,
          },
          "the #app box inside the frame on every side",
        );
        assert.equal(pills.ring, 0, "the pills' edge ring is clear");
        // The layouts with an outer shadow draw it in the frame (it is kept, not dropped).
        if (theme.id === "obsidian" || theme.id === "tide") assert.ok(pills.frame > 8, `shadow alpha ${pills.frame}`);

        await w.page.evaluate(async () => {
          const { state } = await import("/state.js");
          state.hoveredRow = state.rows.get("claude");
          state.hovering = true;
          await (await import("/window.js")).openCard();
        });
        const card = await edges(w);
        assert.ok(card.size.height > pills.size.height + 100, "the card is open");
        assert.equal(card.ring, 0, "the card's edge ring is clear");
        await w.context.close();
      });
    }
  }
});

test("the pointer over the clear frame is not over the widget", async () => {
  const w = await openWidget(env, { host: { snapshots: SNAPSHOTS, settings: { fade: false } }, beforeLoad: utcEnglish });
  const r = await w.page.evaluate(() => {
    const b = document.querySelector('.pill[data-provider="claude"]').getBoundingClientRect();
    return { left: b.left, top: b.top, bottom: b.bottom };
  });
  const hovering = async (point) => {
    await w.page.evaluate((p) => Object.assign(window.__fakeHost.pointer, { point: p, left_down: false }), point);
    await w.clock.runFor(500);
    return w.page.evaluate(async () => {
      const { state } = await import("/state.js");
      return { hovering: state.hovering, row: state.hoveredRow?.provider ?? null, card: !document.getElementById("card").hidden };
    });
  };
  const mid = (r.top + r.bottom) / 2;
  // The host reports points of the whole window's content, the frame included.
  assert.deepEqual(await hovering({ x: r.left - 1, y: mid }), { hovering: false, row: null, card: false });
  assert.deepEqual(await hovering({ x: r.left + 30, y: r.top - 1 }), { hovering: false, row: null, card: false });
  assert.deepEqual(await hovering({ x: 2, y: 2 }), { hovering: false, row: null, card: false });
  const on = await hovering({ x: r.left + 30, y: mid });
  assert.deepEqual({ hovering: on.hovering, row: on.row }, { hovering: true, row: "claude" });
  await w.context.close();
});
