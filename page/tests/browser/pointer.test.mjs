import { test } from "node:test";
import assert from "node:assert/strict";
import { openWidget, sleep, until, useBrowser } from "../support/widget.mjs";
import { HOUR, MIN, claudeSnapshot, codexSnapshot, meter, utcEnglish } from "../support/snapshots.mjs";
import { FRAME_INSET } from "../../geometry.js";

const env = useBrowser();

// A calm reading: nothing near its limit, so the widget may fade.
const calm = (snap) => ({ ...snap, session: meter(10, 40 * MIN, 300), weekly: meter(20, 3 * 24 * HOUR, 10080) });
const SNAPSHOTS = [calm(claudeSnapshot()), calm(codexSnapshot())];

// Opens the widget with both pills filled and records the card's openings and closings in the
// stand-in's call log, so they can be ordered against the commands.
async function widget(host = {}) {
  const w = await openWidget(env, { host: { snapshots: SNAPSHOTS, ...host }, beforeLoad: utcEnglish });
  w.mouse = new Mouse(w.page);
  await w.page.evaluate(() => {
    const card = document.getElementById("card");
    new MutationObserver(() =>
      window.__fakeHost.calls.push({ cmd: card.hidden ? "card:closed" : "card:open", args: {}, at: Date.now() }),
    ).observe(card, { attributes: true, attributeFilter: ["hidden"] });
  });
  return w;
}

// A point inside an element, as fractions of its box, in CSS pixels of the page.
function pointIn(w, selector, fx = 0.5, fy = 0.5) {
  return w.page.evaluate(
    ([sel, fx, fy]) => {
      const r = document.querySelector(sel).getBoundingClientRect();
      return { x: r.left + r.width * fx, y: r.top + r.height * fy };
    },
    [selector, fx, fy],
  );
}

const CLAUDE = '.pill[data-provider="claude"]';
const CODEX = '.pill[data-provider="codex"]';

// What the host answers to the next pointer polls.
const pointer = (w, point, leftDown = false) =>
  w.host.run(([p, l]) => Object.assign(window.__fakeHost.pointer, { point: p, left_down: l }), [point, leftDown]);

const cardOpen = (w) => w.page.evaluate(() => !document.getElementById("card").hidden);
const faded = (w) => w.page.evaluate(() => document.body.classList.contains("faded"));
const count = async (w, cmd) => (await w.host.callsOf(cmd)).length;
const cardEvents = async (w) => (await w.host.calls()).filter((c) => c.cmd.startsWith("card:"));

// Mouse input as the web view delivers it, dispatched in the page: playwright's own input waits
// for animation frames, which the paused clock never gives. Screen coordinates follow the
// client ones, as for a window at the desktop's origin.
class Mouse {
  constructor(page) {
    this.page = page;
    this.x = 0;
    this.y = 0;
    this.buttons = 0;
  }
  send(type, button) {
    return this.page.evaluate(
      ([type, x, y, button, buttons]) => {
        const target = document.elementFromPoint(x, y) ?? document.body;
        const init = { bubbles: true, cancelable: true, composed: true, clientX: x, clientY: y, screenX: x, screenY: y, button, buttons };
        target.dispatchEvent(new MouseEvent(type, init));
      },
      [type, this.x, this.y, button, this.buttons],
    );
  }
  async move(x, y, { steps = 1 } = {}) {
    const [x0, y0] = [this.x, this.y];
    for (let i = 1; i <= steps; i++) {
      this.x = x0 + ((x - x0) * i) / steps;
      this.y = y0 + ((y - y0) * i) / steps;
      await this.send("mousemove", 0);
    }
  }
  async down({ button = "left" } = {}) {
    const b = { left: 0, middle: 1, right: 2 }[button];
    this.buttons |= [1, 4, 2][b];
    await this.send("mousedown", b);
  }
  async up({ button = "left" } = {}) {
    const b = { left: 0, middle: 1, right: 2 }[button];
    this.buttons &= ~[1, 4, 2][b];
    await this.send("mouseup", b);
  }
  async click(x, y, { button = "left" } = {}) {
    await this.move(x, y);
    await this.down({ button });
    await this.up({ button });
    if (button === "right") await this.send("contextmenu", 2);
  }
}

// The page's console errors once there are at least n (console messages arrive asynchronously).
async function consoleErrors(w, n) {
  const errors = () => w.console.filter((c) => c.type === "error").map((c) => c.text);
  for (let i = 0; i < 200 && errors().length < n; i++) await sleep(10);
  return errors();
}

async function openOn(w, selector = CLAUDE) {
  await pointer(w, await pointIn(w, selector));
  await w.clock.runFor(480);
  assert.equal(await cardOpen(w), true, "card opened");
}

test("hover: no open before 350 ms, open at the first poll after, close 180 ms after leaving", async () => {
  const w = await widget();
  const inside = await pointIn(w, CLAUDE);
  await pointer(w, inside);
  await w.clock.runFor(300);
  await pointer(w, null);
  await w.clock.runFor(1000);
  assert.deepEqual(await cardEvents(w), [], "leaving after 300 ms never opens");

  await pointer(w, inside);
  const entered = await w.page.evaluate(() => Date.now());
  await w.clock.runFor(300);
  assert.equal(await cardOpen(w), false);
  await w.clock.runFor(180);
  // The first poll inside comes up to 120 ms after the pointer; the card opens three polls later.
  const [open] = await cardEvents(w);
  assert.equal(open.cmd, "card:open");
  assert.ok(open.at - entered >= 350 && open.at - entered <= 480, `opened after ${open.at - entered} ms`);
  const card = await w.page.evaluate(() => document.querySelector("#card .foot").textContent);
  assert.match(card, /^claude · /);

  // Out for 150 ms and back: stays open.
  await pointer(w, null);
  await w.clock.runFor(150);
  await pointer(w, inside);
  await w.clock.runFor(600);
  assert.equal((await cardEvents(w)).length, 1);

  await pointer(w, null);
  const left = await w.page.evaluate(() => Date.now());
  await w.clock.runFor(400);
  const close = (await cardEvents(w))[1];
  assert.equal(close?.cmd, "card:closed");
  assert.ok(close.at - left >= 180 && close.at - left <= 360, `closed after ${close.at - left} ms`);
  assert.deepEqual(w.errors, []);
  await w.context.close();
});

test("moving onto the other pill re-renders the open card for it; a press outside closes at once", async () => {
  const w = await widget();
  await openOn(w, CLAUDE);
  const before = await count(w, "widget_pointer_state");
  await pointer(w, await pointIn(w, CODEX));
  await w.clock.runFor(120);
  await until(w.page, () => /^codex · /.test(document.querySelector("#card .foot")?.textContent ?? ""), null, {
    message: "the codex card",
  });
  assert.equal(await count(w, "widget_pointer_state"), before + 2, "the switch asks for the pointer again");
  assert.equal(await w.page.evaluate(() => document.querySelector("#card .usage-note")?.textContent), "Shared allowance with ChatGPT Work");

  // The button pressed outside the window: closed at the next poll, without the close delay.
  await pointer(w, null, true);
  await w.clock.runFor(120);
  assert.equal(await cardOpen(w), false);
  await w.context.close();
});

test("right click: card closed before the menu, no polls while it is open, no reopen until the pointer left", async () => {
  const w = await widget();
  await openOn(w, CLAUDE);
  await w.host.hold("show_context_menu");
  const at = await pointIn(w, CLAUDE);
  await w.mouse.click(at.x, at.y, { button: "right" });
  await until(w.page, () => window.__fakeHost.pending.length === 1, null, { message: "the menu command" });
  const seq = await w.host.sequence();
  assert.ok(seq.lastIndexOf("card:closed") < seq.lastIndexOf("show_context_menu"), "closed before the menu");
  assert.equal(await cardOpen(w), false);

  const polls = await count(w, "widget_pointer_state");
  await w.clock.runFor(1200);
  assert.equal(await count(w, "widget_pointer_state"), polls, "no poll while the menu is open");

  await w.host.release("show_context_menu");
  await until(w.page, (n) => window.__fakeHost.callsOf("widget_pointer_state").length > n, polls, {
    message: "the poll after the menu",
  });
  // Still resting on the pill: the card stays closed.
  await w.clock.runFor(1500);
  assert.equal(await cardOpen(w), false);
  // Off the pill once, then back for 350 ms: it opens again.
  await pointer(w, null);
  await w.clock.runFor(240);
  await openOn(w, CLAUDE);
  assert.deepEqual(w.console.filter((c) => c.type === "error"), []);
  await w.context.close();
});

test("a failed menu command logs nothing and polling resumes", async () => {
  const w = await widget();
  await w.host.fail("show_context_menu", "Widget window not found", 1);
  await w.page.dispatchEvent("body", "contextmenu");
  await until(w.page, () => window.__fakeHost.callsOf("show_context_menu").length === 1, null);
  const polls = await count(w, "widget_pointer_state");
  await w.clock.runFor(240);
  assert.ok((await count(w, "widget_pointer_state")) > polls);
  assert.deepEqual(w.console.filter((c) => c.type === "error"), []);
  assert.deepEqual(w.errors, []);
  await w.context.close();
});

test("drag threshold: under 4 pixels no drag, 4 pixels exactly one", async () => {
  const w = await widget({ pointer: { point: null, left_down: true } });
  const start = await pointIn(w, CLAUDE, 0.3, 0.5);
  const drags = () => w.host.run(() => window.__fakeHost.drags);
  const press = async (dx, dy) => {
    await w.mouse.move(start.x, start.y);
    await w.mouse.down();
    await w.mouse.move(start.x + dx, start.y + dy);
    await w.mouse.up();
  };
  await press(3, 0);
  await press(2, 3); // 3.6 px
  assert.deepEqual(await drags(), []);
  await press(4, 0);
  await until(w.page, () => window.__fakeHost.drags.length === 1, null, { message: "one drag" });
  // Further moves of the same press start nothing more.
  await w.mouse.move(start.x, start.y);
  await w.mouse.down();
  await w.mouse.move(start.x + 10, start.y + 10, { steps: 5 });
  await w.mouse.up();
  await until(w.page, () => window.__fakeHost.drags.length === 2, null);
  await w.clock.runFor(500);
  assert.equal((await drags()).length, 2);
  // A press on the card or with another button watches nothing.
  await openOn(w, CLAUDE);
  await pointer(w, null, true);
  const onCard = await pointIn(w, "#card", 0.5, 0.5);
  await w.mouse.move(onCard.x, onCard.y);
  await w.mouse.down();
  await w.mouse.move(onCard.x + 30, onCard.y);
  await w.mouse.up();
  await w.mouse.move(start.x, start.y);
  await w.mouse.down({ button: "middle" });
  await w.mouse.move(start.x + 30, start.y);
  await w.mouse.up({ button: "middle" });
  assert.equal((await drags()).length, 2);
  await w.context.close();
});

test("the grab point is taken from the column of pills; a poll seeing the button up ends the watch", async () => {
  const w = await widget({ pointer: { point: null, left_down: true } });
  const geo = await w.page.evaluate(() => {
    const box = (s) => document.querySelector(s).getBoundingClientRect();
    return { pills: box("#pills"), claude: box('.pill[data-provider="claude"]'), codex: box('.pill[data-provider="codex"]') };
  });
  const press = { x: geo.codex.left + 12, y: geo.codex.top + 5 };
  await w.mouse.move(press.x, press.y);
  await w.mouse.down();
  await w.mouse.move(press.x + 8, press.y);
  await until(w.page, () => window.__fakeHost.drags.length === 1, null);
  await w.mouse.up();
  const [grab] = await w.host.run(() => window.__fakeHost.drags);
  // Relative to the column of pills, handed to the host as a point of the window's content,
  // where the column begins inside the clear frame.
  assert.deepEqual(grab, { x: press.x - geo.pills.left + FRAME_INSET, y: press.y - geo.pills.top + FRAME_INSET });
  assert.deepEqual({ x: geo.pills.left, y: geo.pills.top }, { x: FRAME_INSET, y: FRAME_INSET });
  assert.ok(grab.y - FRAME_INSET >= geo.claude.height + 6 + 5 - 0.01, `grab y ${grab.y} includes the first pill and the gap`);

  // The host reports the button up: the next poll ends the watch, a later move drags nothing.
  await w.clock.runFor(500);
  await pointer(w, null, false);
  await w.mouse.move(press.x, press.y);
  await w.mouse.down();
  await w.clock.runFor(120);
  await w.mouse.move(press.x + 20, press.y + 20);
  await w.mouse.up();
  await w.clock.runFor(240);
  assert.equal((await w.host.run(() => window.__fakeHost.drags)).length, 1);
  await w.context.close();
});

test("during a drag: card closed, no fading; afterwards snapped to a close edge and saved", async () => {
  const w = await widget();
  await openOn(w, CLAUDE);
  await w.host.hold("drag_widget");
  await pointer(w, await pointIn(w, CLAUDE), true);
  const start = await pointIn(w, CLAUDE, 0.3, 0.5);
  await w.mouse.move(start.x, start.y);
  await w.mouse.down();
  await w.mouse.move(start.x + 6, start.y);
  await until(w.page, () => window.__fakeHost.pending.some((p) => p.cmd === "drag_widget"), null, { message: "the drag" });
  const seq = await w.host.sequence();
  assert.ok(seq.lastIndexOf("card:closed") < seq.indexOf("drag_widget"), "card closed before the drag");

  // The host moves the window to 15 px from the left edge while the drag runs; ten seconds
  // of polls neither open the card nor fade the widget.
  await w.host.moveTo(15, 300);
  await w.clock.runFor(10000);
  assert.equal(await cardOpen(w), false);
  assert.equal(await faded(w), false);
  assert.equal(await w.page.evaluate(async () => (await import("/state.js")).state.dragging), true);

  await w.mouse.up();
  await pointer(w, null, false);
  await w.host.release("drag_widget");
  await until(w.page, () => window.__fakeHost.saved.position?.x === 0, null, { message: "the snapped save" });
  const s = await w.host.state();
  assert.deepEqual(s.saved.position, { x: 0, y: 300 });
  assert.deepEqual({ x: s.content.x, y: s.content.y }, { x: 0, y: 300 });
  // After the drag the page polls again and may fade.
  await w.clock.runFor(6000);
  assert.equal(await faded(w), true);
  await w.context.close();
});

test("a failed drag command is logged, and the widget still settles", async () => {
  const w = await widget({ pointer: { point: null, left_down: true } });
  await w.host.fail("drag_widget", "Could not move widget", 1);
  const start = await pointIn(w, CLAUDE, 0.3, 0.5);
  await w.mouse.move(start.x, start.y);
  await w.mouse.down();
  await w.mouse.move(start.x + 6, start.y);
  await w.mouse.up();
  const errors = await consoleErrors(w, 1);
  await until(w.page, () => window.__fakeHost.calls.at(-1)?.cmd === "widget_pointer_state", null, { message: "the poll after the settle" });
  assert.ok((await w.host.sequence()).slice(-4).includes("save_widget_position"), "settled and saved");
  assert.deepEqual(errors, ["Could not drag widget Could not move widget"]);
  await w.context.close();
});

test("fading: after 5 s untouched, not while hovered or hot, never with fade off", async () => {
  const w = await widget();
  await w.clock.runFor(4800);
  assert.equal(await faded(w), false, "still in the start-up wake period");
  await w.clock.runFor(400);
  assert.equal(await faded(w), true);

  // Hovering wakes it at the next poll.
  await pointer(w, await pointIn(w, CLAUDE));
  await w.clock.runFor(120);
  assert.equal(await faded(w), false);
  await pointer(w, null);
  await w.clock.runFor(600);
  assert.equal(await faded(w), true, "a hover is no wake period");

  // A hot reading: its change wakes the widget, and it stays awake after the period.
  await w.host.emit("usage", { ...SNAPSHOTS[0], session: meter(60, 40 * MIN, 300) });
  assert.equal(await faded(w), false);
  await w.clock.runFor(6000);
  assert.equal(await faded(w), false, "60 % active keeps it awake");
  // Hidden by the display mode, the hot provider keeps nothing awake.
  await w.host.emit("provider-display", "codex");
  await w.clock.runFor(5200);
  assert.equal(await faded(w), true);

  // An urgent reset alarm on the visible pill keeps it awake too.
  const credit = { title: "Spare", expires_at: new Date(Date.parse(SNAPSHOTS[1].fetched_at) + 30 * MIN).toISOString(), expiry_known: true };
  await w.host.emit("usage", { ...SNAPSHOTS[1], reset_credits: { available_count: 1, credits: [credit] } });
  await w.clock.runFor(6000);
  assert.equal(await faded(w), false, "an urgent reset keeps it awake");

  await w.host.emit("fade", false);
  assert.equal(await faded(w), false);
  await w.clock.runFor(6000);
  assert.equal(await faded(w), false);

  // The opacity change is eased over 0.4 s, and not animated under reduced motion.
  const transition = () => w.page.evaluate(() => {
    const style = getComputedStyle(document.getElementById("app"));
    return [style.transitionProperty, style.transitionDuration];
  });
  assert.deepEqual(await transition(), ["opacity", "0.4s"]);
  await w.page.emulateMedia({ reducedMotion: "reduce" });
  assert.equal((await transition())[1], "0s");
  await w.context.close();
});

test("polls: one request in flight however slow the answer; a failed poll is logged and the next one runs", async () => {
  const w = await widget({ delays: { widget_pointer_state: 500 } });
  const first = await count(w, "widget_pointer_state");
  await w.clock.runFor(2400);
  const sent = (await count(w, "widget_pointer_state")) - first;
  // A request every 120 ms would be 20; one at a time, each waiting 500 ms, is four.
  assert.ok(sent >= 3 && sent <= 5, `${sent} polls in 2.4 s`);
  // The ticks were skipped, not queued: once the host answers at once, no backlog bursts out.
  await w.host.run(() => (window.__fakeHost.delays.widget_pointer_state = 0));
  const resumed = await count(w, "widget_pointer_state");
  await w.clock.runFor(600);
  const after = (await count(w, "widget_pointer_state")) - resumed;
  assert.ok(after <= 6, `${after} polls in the 600 ms after`);
  await w.context.close();

  const v = await widget();
  await v.host.fail("widget_pointer_state", "Could not read widget pointer state", 1);
  await v.clock.runFor(120);
  const errors = await consoleErrors(v, 1);
  assert.deepEqual(errors, ["Could not update hover card Could not read widget pointer state"]);
  await openOn(v, CLAUDE);
  await v.context.close();
});

test("no polls before the page is ready; a focus change polls at once", async () => {
  // Start-up stuck at its snapshot request: the page never becomes ready and never polls.
  const stuck = await openWidget(env, { host: { snapshots: SNAPSHOTS, hold: ["get_snapshots"] }, wait: false });
  await until(stuck.page, () => window.__fakeHost.pending.some((p) => p.cmd === "get_snapshots"), null);
  await stuck.clock.runFor(2000);
  assert.equal(await count(stuck, "widget_pointer_state"), 0);
  await stuck.context.close();

  const w = await widget();
  const before = await count(w, "widget_pointer_state");
  assert.equal(await w.host.emit("window-focus", true), true);
  await until(w.page, (n) => window.__fakeHost.callsOf("widget_pointer_state").length > n, before, {
    message: "the poll on focus",
  });
  await w.context.close();
});
