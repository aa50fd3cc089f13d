// Where the hover card opens on a real layout: below or above the pills where it fits, else on
// the roomier side cut to the room there; the pills never move on screen. Scale 1 and 2, the
// page's device pixel ratio matching the monitor's scale as in the app.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openWidget, useBrowser } from "../support/widget.mjs";
import { HOUR, at, claudeSnapshot, utcEnglish } from "../support/snapshots.mjs";

const env = useBrowser();

const credits = Array.from({ length: 6 }, (_, i) => ({ title: `Reset ${i + 1}`, expires_at: at((i + 2) * HOUR), expiry_known: true }));
// The tall Claude card: every section, and a list of saved resets that scrolls on its own.
const TALL = claudeSnapshot({ reset_credits: { available_count: 6, credits } });

const monitor = (scale, workArea) => ({
  name: "Virtual-1",
  scaleFactor: scale,
  position: { x: 0, y: 0 },
  size: { width: 1920, height: 1080 },
  workArea,
});
const area = (x, y, width, height) => ({ position: { x, y }, size: { width, height } });
const FULL = area(0, 0, 1920, 1080);
const PANEL = area(0, 32, 1920, 1048);

async function widget(theme, scale, workArea, snap = TALL) {
  const w = await openWidget(env, {
    host: { monitors: [monitor(scale, workArea)], snapshots: [snap], settings: { theme, wording: "technical", fade: false } },
    scale,
    beforeLoad: utcEnglish,
  });
  return w;
}

// Where everything is, in physical desktop pixels, read from the stand-in's window and the
// page's boxes (not from the page's own geometry numbers).
function measure(w) {
  return w.page.evaluate(() => {
    const h = window.__fakeHost;
    const s = window.devicePixelRatio;
    const r = (id) => document.getElementById(id).getBoundingClientRect();
    const card = document.getElementById("card");
    const list = card.querySelector(".reset-list");
    return {
      window: { x: h.window.x, y: h.window.y, width: h.window.width, height: h.window.height },
      pills: { x: h.window.x + r("pills").left * s, y: h.window.y + r("pills").top * s },
      app: { top: h.window.y + r("app").top * s, bottom: h.window.y + r("app").bottom * s },
      up: document.getElementById("app").classList.contains("up"),
      open: !card.hidden,
      card: { client: card.clientHeight, full: card.scrollHeight, top: card.scrollTop },
      list: list ? { top: list.scrollTop } : null,
    };
  });
}

// Puts the content's top-left corner (the pills) at y, through the page's own geometry queue.
async function placePills(w, y) {
  await w.page.evaluate(async (y) => {
    const win = await import("/window.js");
    await win.enqueue(async () => {
      await win.moveWindow(400, y);
      await win.clampWindow(0);
    });
  }, y);
}

async function openCard(w) {
  await w.page.evaluate(async () => {
    const { state } = await import("/state.js");
    state.hoveredRow = state.rows.get("claude");
    state.hovering = true;
    await (await import("/window.js")).openCard();
  });
}

// The stand-in reports the pointer resting on the Claude pill, so polls keep the card open.
async function pointerOnPill(w) {
  await w.page.evaluate(() => {
    const r = document.querySelector('.pill[data-provider="claude"]').getBoundingClientRect();
    window.__fakeHost.pointer = { point: { x: r.left + 20, y: r.top + r.height / 2 }, left_down: false };
  });
}

async function closeCard(w) {
  await w.page.evaluate(async () => {
    const { state } = await import("/state.js");
    state.hovering = false;
    await (await import("/window.js")).closeCard();
  });
}

const pillsHeightPx = (w) =>
  w.page.evaluate(() => Math.ceil(document.getElementById("pills").getBoundingClientRect().height) * window.devicePixelRatio);

test("a card with room on neither side opens on the roomier side, cut to it, and scrolls", async (t) => {
  const cases = [
    // [what, theme, scale, work area]
    ["Tide at scale 1 under a panel", "tide", 1, PANEL],
    ["Obsidian at scale 1", "obsidian", 1, FULL],
    ["Notebook at scale 1 under a panel", "notebook", 1, PANEL],
    ["Powerline at scale 2", "powerline-led", 2, FULL],
    ["Tide at scale 2", "tide", 2, FULL],
  ];
  for (const [what, theme, scale, workArea] of cases) {
    await t.test(what, async () => {
      const w = await widget(theme, scale, workArea);
      const pills = await pillsHeightPx(w);
      // In the middle, a little above it, so the room above is the smaller.
      const y = workArea.position.y + Math.floor((workArea.size.height - pills) / 2) - 10 * scale;
      await placePills(w, y);
      await pointerOnPill(w);
      const before = await measure(w);
      assert.equal(before.pills.y, y);

      await openCard(w);
      const open = await measure(w);
      assert.equal(open.open, true);
      assert.equal(open.up, false, "more room below");
      assert.ok(Math.abs(open.pills.y - before.pills.y) <= 1, `pills from ${before.pills.y} to ${open.pills.y}`);
      assert.equal(open.pills.x, before.pills.x);
      const bottom = workArea.position.y + workArea.size.height;
      assert.ok(open.app.top >= workArea.position.y && open.app.bottom <= bottom, `${open.app.top}..${open.app.bottom} in the work area`);
      assert.ok(open.app.bottom > bottom - 2 * scale, "the card takes the room there");
      assert.ok(open.card.full > open.card.client, "the card was cut and scrolls");

      // Scrolled, then rebuilt by the readings of the next seconds: the card, the list of
      // saved resets in it and the pills stay where they are.
      await w.page.evaluate(() => {
        const card = document.getElementById("card");
        card.scrollTop = 40;
        const list = card.querySelector(".reset-list");
        if (list) list.scrollTop = 30;
      });
      await w.clock.runFor(2500);
      const later = await measure(w);
      assert.equal(later.open, true, "polls with the pointer on the pill keep the card open");
      assert.equal(later.card.top, 40);
      if (later.list) assert.equal(later.list.top, 30);
      assert.deepEqual(later.pills, open.pills);
      assert.deepEqual(later.window, open.window);

      await closeCard(w);
      const closed = await measure(w);
      assert.deepEqual(closed.window, before.window, "closing puts the window back exactly");
      await w.context.close();
    });
  }
});

test("where the roomier side is above, the card opens upward, cut to the room there", async (t) => {
  for (const scale of [1, 2]) {
    await t.test(`scale ${scale}`, async () => {
      const w = await widget(scale === 1 ? "tide" : "powerline-led", scale, PANEL);
      const pills = await pillsHeightPx(w);
      const y = PANEL.position.y + Math.floor((PANEL.size.height - pills) / 2) + 10 * scale;
      await placePills(w, y);
      await pointerOnPill(w);
      const before = await measure(w);
      await openCard(w);
      const open = await measure(w);
      assert.equal(open.up, true);
      assert.ok(Math.abs(open.pills.y - before.pills.y) <= 1, `pills from ${before.pills.y} to ${open.pills.y}`);
      assert.ok(open.app.top >= PANEL.position.y && open.app.top < PANEL.position.y + 2 * scale, `top ${open.app.top}`);
      assert.ok(open.card.full > open.card.client, "the card scrolls");
      await w.clock.runFor(1500);
      assert.deepEqual((await measure(w)).pills, open.pills);
      await closeCard(w);
      assert.deepEqual((await measure(w)).window, before.window);
      await w.context.close();
    });
  }
});

test("a card that fits opens exactly as before: below, or above when only that side has room", async (t) => {
  for (const scale of [1, 2]) {
    for (const side of ["below", "above"]) {
      await t.test(`${side} at scale ${scale}`, async () => {
        const theme = "powerline-led";
        const w = await widget(theme, scale, FULL, claudeSnapshot());
        const pills = await pillsHeightPx(w);
        const y = side === "below" ? 40 * scale : 1080 - pills - 40 * scale;
        await placePills(w, y);
        const before = await measure(w);
        await openCard(w);
        const open = await measure(w);
        const height = await w.page.evaluate(async () => {
          const { cardHeightPx } = await import("/geometry.js");
          const r = (id) => document.getElementById(id).getBoundingClientRect();
          return cardHeightPx(r("app").height, r("pills").height, window.devicePixelRatio);
        });
        assert.equal(open.up, side === "above");
        assert.equal(open.card.full, open.card.client, "not cut");
        // Downward the window keeps its top; upward it moves up by the card's height.
        assert.equal(open.window.y, before.window.y - (side === "above" ? height : 0));
        assert.equal(open.window.x, before.window.x);
        // Above a card of a fractional CSS height the pills stand a fraction of a pixel lower.
        assert.ok(Math.abs(open.pills.y - before.pills.y) < 1, `pills from ${before.pills.y} to ${open.pills.y}`);
        await closeCard(w);
        assert.deepEqual((await measure(w)).window, before.window);
        await w.context.close();
      });
    }
  }
});

test("a card that grows while open stays in the room on its side, and the pills stay", async () => {
  const w = await widget("powerline-led", 1, FULL, claudeSnapshot());
  const pills = await pillsHeightPx(w);
  // Room below for the card as it is, and 20 pixels more.
  await placePills(w, 0);
  await openCard(w);
  const first = await measure(w);
  const natural = first.app.bottom - first.pills.y - pills;
  await closeCard(w);
  const y = 1080 - pills - natural - 20;
  await placePills(w, y);
  await pointerOnPill(w);
  await openCard(w);
  const open = await measure(w);
  assert.equal(open.up, false);
  assert.equal(open.card.full, open.card.client, "it fits as it is");

  // A new reading brings a list of saved resets: the card grows to the screen's bottom edge.
  await w.host.emit("usage", TALL);
  await w.clock.runFor(300);
  const grown = await measure(w);
  assert.equal(grown.open, true);
  assert.deepEqual(grown.pills, open.pills);
  assert.ok(grown.app.bottom <= 1080 && grown.app.bottom > 1078, `bottom at ${grown.app.bottom}`);
  assert.ok(grown.card.full > grown.card.client, "the rest scrolls");
  await w.context.close();
});
