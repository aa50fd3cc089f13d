// Start-up placement, the geometry queue and the move settle, in Chromium against the stand-in.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openWidget, until, useBrowser } from "../support/widget.mjs";
import { FRAME_INSET } from "../../geometry.js";

const env = useBrowser();

const appBox = (page) =>
  page.evaluate(() => {
    const r = document.getElementById("app").getBoundingClientRect();
    return { width: Math.ceil(r.width), height: Math.ceil(r.height) };
  });
const indexOf = (seq, name) => seq.indexOf(name);
const saves = async (w) => (await w.host.callsOf("save_widget_position")).map((c) => ({ ...c.args.position, at: c.at }));
const errorLines = (w) => w.console.filter((c) => c.type === "error").map((c) => c.text);
const POSITION_ERROR = "Could not save widget position; the last saved placement is retained";

// Fixed pill and card boxes, so the arithmetic does not depend on what the pills render.
const FIXED_BOXES = `
  #pills { width: 200px; height: 26px; overflow: hidden; }
  #card { height: 120px; box-sizing: border-box; overflow: hidden; }
`;
async function fixBoxes(w) {
  await w.page.addStyleTag({ content: FIXED_BOXES });
  await w.page.evaluate(async () => (await import("/window.js")).queueFit());
}

test("a saved position on a detached monitor goes to the nearest one, clamped and saved before show", async () => {
  const w = await openWidget(env, { host: { saved: { position: { x: 3000, y: 200 } } } });
  const box = await appBox(w.page);
  const s = await w.host.state();
  assert.deepEqual(s.saved.position, { x: 1280 - box.width, y: 200 });
  assert.deepEqual({ x: s.content.x, y: s.content.y }, s.saved.position);
  const seq = await w.host.sequence();
  assert.ok(indexOf(seq, "save_widget_position") < indexOf(seq, "show_widget"));
  // Moved to the saved position before the fit (so the fit clamps on the right monitor), and
  // again after it; the window's corner is its clear frame's width above and left of the pills.
  const moves = (await w.host.callsOf("window_set_position")).map((c) => ({ x: c.args.x + FRAME_INSET, y: c.args.y + FRAME_INSET }));
  const clamped = { x: 1280 - box.width, y: 200 };
  assert.deepEqual(moves, [{ x: 3000, y: 200 }, clamped, { x: 3000, y: 200 }, clamped]);
  assert.equal(s.window.visible, true);
  await w.context.close();
});

test("a reset asked for before the page is ready is carried out by the start-up task", async (t) => {
  const cases = [
    ["by the flag of get_widget_position", { saved: { position: { x: 10, y: 10 }, reset: true } }, null],
    ["by an event before the start-up task runs", { saved: { position: { x: 10, y: 10 } }, hold: ["get_snapshots"] }, "event"],
  ];
  for (const [name, host, via] of cases) {
    await t.test(name, async () => {
      const w = await openWidget(env, { host, wait: via === null });
      if (via === "event") {
        await until(w.page, () => window.__fakeHost.callsOf("get_snapshots").length === 1);
        assert.equal(await w.host.emit("reset-position", null), true);
        await w.host.release("get_snapshots");
        await until(w.page, () => window.__fakeHost.callsOf("show_widget").length === 1);
      }
      const box = await appBox(w.page);
      const centred = { x: Math.floor((1280 - box.width) / 2), y: Math.floor((720 - box.height) / 2) };
      const s = await w.host.state();
      assert.deepEqual(s.saved.position, centred);
      assert.equal(s.saved.reset, false);
      const seq = await w.host.sequence();
      assert.equal(seq.filter((c) => c === "reset_widget_position").length, 1);
      // The saved place is never visited on the way to the centre.
      const moves = (await w.host.callsOf("window_set_position")).map((c) => c.args);
      assert.ok(!moves.some((m) => m.x === 10 && m.y === 10), JSON.stringify(moves));
      const reset = indexOf(seq, "reset_widget_position");
      assert.ok(reset < indexOf(seq, "save_widget_position") && reset > indexOf(seq, "window_set_size"));
      assert.deepEqual(errorLines(w), []);
      await w.context.close();
    });
  }
});

test("a reset asked for while the start-up task runs is not lost", async () => {
  const w = await openWidget(env, { host: { window: { x: 5, y: 5 }, hold: ["save_widget_position"] }, wait: false });
  await until(w.page, () => window.__fakeHost.callsOf("save_widget_position").length === 1);
  assert.equal(await w.host.emit("reset-position", null), true);
  await w.host.release("save_widget_position");
  await until(w.page, () => window.__fakeHost.callsOf("save_widget_position").length === 2);
  const box = await appBox(w.page);
  assert.deepEqual((await w.host.state()).saved.position, {
    x: Math.floor((1280 - box.width) / 2),
    y: Math.floor((720 - box.height) / 2),
  });
  assert.equal((await w.host.callsOf("reset_widget_position")).length, 1);
  await w.context.close();
});

test("a reset once ready: fit, host centring, clamp, save", async () => {
  const w = await openWidget(env, { host: { window: { x: 5, y: 5 } } });
  await w.host.emit("reset-position", null);
  await until(w.page, () => window.__fakeHost.callsOf("save_widget_position").length === 2);
  const box = await appBox(w.page);
  assert.deepEqual((await w.host.state()).saved.position, {
    x: Math.floor((1280 - box.width) / 2),
    y: Math.floor((720 - box.height) / 2),
  });
  await w.context.close();
});

test("an upward card keeps the pills in place and closing it returns the window", async () => {
  const w = await openWidget(env, {
    host: {
      monitors: [{ name: "hi", scaleFactor: 2, position: { x: 0, y: 0 }, size: { width: 2560, height: 1000 } }],
      saved: { position: { x: 100, y: 800 } },
    },
    scale: 2,
  });
  await fixBoxes(w);
  const before = await w.host.state();
  assert.deepEqual({ x: before.content.x, y: before.content.y, h: before.content.height }, { x: 100, y: 800, h: 26 });

  const opened = await w.page.evaluate(async () => {
    const { state } = await import("/state.js");
    const { openCard, geometry } = await import("/window.js");
    const row = state.rows.get("claude");
    row.snap ??= { provider: "claude", status: "ok" };
    state.hoveredRow = row;
    state.hovering = true;
    await openCard();
    const pills = document.getElementById("pills").getBoundingClientRect();
    return { up: document.getElementById("app").classList.contains("up"), shift: geometry.cardShift, pillsTop: pills.top };
  });
  const open = await w.host.state();
  assert.deepEqual(opened.up, true);
  assert.equal(opened.shift, 252);
  assert.deepEqual({ y: open.content.y, h: open.content.height }, { y: 548, h: 152 });
  assert.equal(open.window.y + opened.pillsTop * 2, 800, "the pills stay at 800 on screen");
  // No save while the card is open.
  assert.equal((await w.host.callsOf("save_widget_position")).length, 1);

  await w.page.evaluate(async () => {
    const { state } = await import("/state.js");
    state.hovering = false;
    await (await import("/window.js")).closeCard();
  });
  const closed = await w.host.state();
  assert.deepEqual({ x: closed.content.x, y: closed.content.y, h: closed.content.height }, { x: 100, y: 800, h: 26 });
  assert.equal(await w.page.evaluate(() => document.getElementById("app").classList.contains("up")), false);
  await w.context.close();
});

test("an opening queued before a close lapses; a downward card does not move the window", async () => {
  const w = await openWidget(env, { host: { window: { x: 100, y: 100 } } });
  await fixBoxes(w);
  const result = await w.page.evaluate(async () => {
    const { state } = await import("/state.js");
    const win = await import("/window.js");
    const row = state.rows.get("claude");
    row.snap ??= { provider: "claude", status: "ok" };
    state.hoveredRow = row;
    state.hovering = true;
    const lapsed = win.openCard();
    const closing = win.closeCard();
    await Promise.all([lapsed, closing]);
    const afterLapse = !document.getElementById("card").hidden;
    await win.openCard();
    return { afterLapse, open: !document.getElementById("card").hidden, up: document.getElementById("app").classList.contains("up") };
  });
  assert.deepEqual(result, { afterLapse: false, open: true, up: false });
  const s = await w.host.state();
  assert.deepEqual({ y: s.content.y, h: s.content.height }, { y: 100 + FRAME_INSET, h: 26 + 6 + 120 });
  await w.context.close();
});

test("settle: 250 ms after a single move, 1000 ms after the first of a burst, then a new cap", async () => {
  const w = await openWidget(env, { host: { window: { x: 300, y: 300 } } });
  await w.clock.runFor(500); // past the guard of the start-up's own moves
  const t0 = await w.page.evaluate(() => Date.now());

  // A single move 10 px from the left edge: settles after 250 ms with the edge snap.
  await w.host.moveTo(10, 300);
  await w.clock.runFor(249);
  assert.equal((await saves(w)).length, 1);
  await w.clock.runFor(1);
  await until(w.page, () => window.__fakeHost.callsOf("save_widget_position").length === 2);
  let all = await saves(w);
  assert.deepEqual(all[1], { x: 0, y: 300, at: t0 + 250 });

  // Moves 200 ms apart from 0 to 2000 ms: the cap fires 1000 ms after the first move; the move
  // at 1000 ms, just after that settle, starts a new cap (2000 ms), and the move at 2000 ms,
  // just after the second, is a single move again (2250 ms).
  await w.clock.runFor(500);
  const burst = await w.page.evaluate(() => Date.now());
  for (let i = 0; i <= 10; i++) {
    await w.host.moveTo(400 + i, 400);
    await w.clock.runFor(200);
  }
  await until(w.page, () => window.__fakeHost.callsOf("save_widget_position").length >= 4);
  await w.clock.runFor(1000);
  all = await saves(w);
  assert.deepEqual(
    all.slice(2).map((s) => s.at - burst),
    [1000, 2000, 2250],
  );
  assert.deepEqual(errorLines(w), []);
  await w.context.close();
});

test("a move right after the page's own move waits out the 300 ms guard", async () => {
  const w = await openWidget(env, { host: { window: { x: 300, y: 300 } } });
  const start = await w.page.evaluate(() => Date.now());
  await w.host.moveTo(310, 300);
  await w.clock.runFor(250);
  assert.equal((await saves(w)).length, 1, "not yet settled at 250 ms");
  await w.clock.runFor(100);
  await until(w.page, () => window.__fakeHost.callsOf("save_widget_position").length === 2);
  const at = (await saves(w))[1].at;
  assert.ok(at >= start + 300 && at <= start + 350, `settled at ${at - start} ms`);
  await w.context.close();
});

test("move events at the page's own last position are ignored", async () => {
  const w = await openWidget(env, { host: { window: { x: 300, y: 300 } } });
  const geometryCalls = async () =>
    (await w.host.sequence()).filter((c) => c.startsWith("window_") || c === "save_widget_position").length;
  await w.clock.runFor(2000);
  const count = await geometryCalls();
  // The stand-in echoed every own move as an event; none of them settled.
  assert.equal((await saves(w)).length, 1);
  await w.host.emit("window-moved", { x: 300, y: 300 });
  await w.clock.runFor(2000);
  assert.equal(await geometryCalls(), count, "no query, no settle");
  await w.context.close();
});

test("a resize that the window manager turns into a move is undone", async () => {
  const w = await openWidget(env, { host: { window: { x: 300, y: 300 }, resizeShift: { x: -7, y: 5 } } });
  const s = await w.host.state();
  assert.deepEqual({ x: s.window.x, y: s.window.y }, { x: 300, y: 300 });
  assert.deepEqual(s.saved.position, { x: 300 + FRAME_INSET, y: 300 + FRAME_INSET });
  await w.context.close();
});

test("content wider than the created window is measured whole, sizes rounded up", async () => {
  const w = await openWidget(env, { host: { window: { x: 0, y: 0 } } });
  await w.page.addStyleTag({ content: "#pills { width: 700.3px; height: 40.2px; }" });
  await w.page.evaluate(async () => (await import("/window.js")).queueFit());
  const s = await w.host.state();
  assert.deepEqual({ width: s.content.width, height: s.content.height }, { width: 701, height: 41 });
  await w.context.close();
});

test("a failed fit does not break the queue and is retried by the next", async () => {
  const w = await openWidget(env, { host: { window: { x: 0, y: 0 } } });
  await w.page.addStyleTag({ content: "#pills { width: 300px; height: 30px; }" });
  await w.host.fail("window_set_size", "Window is closed", 1);
  const results = await w.page.evaluate(async () => {
    const win = await import("/window.js");
    const outcome = (p) => p.then(() => "ok", (e) => `failed: ${e}`);
    return Promise.all([outcome(win.queueFit()), outcome(win.queueFit())]);
  });
  assert.deepEqual(results, ["failed: Window is closed", "ok"]);
  const s = await w.host.state();
  assert.deepEqual({ width: s.content.width, height: s.content.height }, { width: 300, height: 30 });
  await w.context.close();
});

test("start-up failures", async (t) => {
  await t.test("get_settings: start-up ends before register_themes, hidden, no console line", async () => {
    const w = await openWidget(env, { host: {} , beforeLoad: async (page) => page.addInitScript(() => window.__fakeHost.fail("get_settings", "boom")) });
    assert.deepEqual((await w.host.sequence()).slice(-2), ["get_widget_position", "get_settings"]);
    assert.equal((await w.host.state()).window.visible, false);
    assert.equal(await w.page.evaluate(async () => (await import("/state.js")).state.ready), false);
    assert.deepEqual(w.console, []);
    assert.deepEqual(w.errors, []);
    await w.context.close();
  });
  await t.test("show_widget: hidden, but ready and settling moves", async () => {
    const w = await openWidget(env, { host: { window: { x: 300, y: 300 } }, beforeLoad: async (page) => page.addInitScript(() => window.__fakeHost.fail("show_widget", "no window")) });
    assert.equal((await w.host.state()).window.visible, false);
    assert.equal(await w.page.evaluate(async () => (await import("/state.js")).state.ready), true);
    await w.clock.runFor(500);
    await w.host.moveTo(8, 300);
    await w.clock.runFor(300);
    await until(w.page, () => window.__fakeHost.callsOf("save_widget_position").length === 2);
    assert.deepEqual(w.console, []);
    await w.context.close();
  });
  await t.test("the position steps log one line each and start-up goes on", async () => {
    const w = await openWidget(env, {
      beforeLoad: async (page) =>
        page.addInitScript(() => {
          window.__fakeHost.fail("get_widget_position", "Invalid placement record");
          window.__fakeHost.fail("save_widget_position", "disk full", 1);
        }),
    });
    assert.equal((await w.host.state()).window.visible, true);
    assert.equal(await w.page.evaluate(async () => (await import("/state.js")).state.ready), true);
    assert.deepEqual(errorLines(w), [`${POSITION_ERROR} Invalid placement record`, `${POSITION_ERROR} disk full`]);
    await w.context.close();
  });
});

test("a usage event before the answer of get_snapshots wins over it", async () => {
  const older = { provider: "claude", status: "ok", fetched_at: "2026-03-02T09:00:00Z" };
  const newer = { provider: "claude", status: "stale", fetched_at: "2026-03-02T09:59:00Z" };
  const codex = { provider: "codex", status: "ok", fetched_at: "2026-03-02T09:00:00Z" };
  const other = { provider: "gemini", status: "ok" };
  const w = await openWidget(env, { host: { snapshots: [older, codex, other], hold: ["get_snapshots"] }, wait: false });
  await until(w.page, () => window.__fakeHost.callsOf("get_snapshots").length === 1);
  await w.host.emit("usage", newer);
  await w.host.release("get_snapshots");
  await until(w.page, () => window.__fakeHost.callsOf("show_widget").length === 1);
  const held = await w.page.evaluate(async () => {
    const { state } = await import("/state.js");
    return [...state.rows.values()].map((r) => [r.provider, r.snap?.status ?? null, r.snap?.fetched_at ?? null]);
  });
  assert.deepEqual(held, [
    ["claude", "stale", newer.fetched_at],
    ["codex", "ok", codex.fetched_at],
  ]);
  assert.deepEqual(w.errors, []);
  await w.context.close();
});
