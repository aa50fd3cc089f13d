// What the widget writes to its DOM while nothing changes: the once-a-second re-render of the
// pills, the rebuild of the open card and the 120 ms pointer poll must leave every text, class,
// attribute and style alone while the readings stand still, and a new reading must change
// exactly the parts it affects. A MutationObserver over the whole document counts the writes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openWidget, useBrowser } from "../support/widget.mjs";
import { MIN, at, claudeSnapshot, codexSnapshot, meter, utcEnglish } from "../support/snapshots.mjs";

const env = useBrowser();

// Read five minutes ago: the card's freshness texts then count minutes, not seconds, and no
// countdown of these readings crosses a minute within the first 30 s of the page clock.
const FETCHED = at(-5 * MIN);
const claude = (extra = {}) => claudeSnapshot({ fetched_at: FETCHED, ...extra });
const codex = (extra = {}) => codexSnapshot({ fetched_at: FETCHED, ...extra });

const CLAUDE = '.pill[data-provider="claude"]';
const CODEX = '.pill[data-provider="codex"]';

async function widget(settings, snapshots = [claude(), codex()]) {
  const w = await openWidget(env, { host: { snapshots, settings }, beforeLoad: utcEnglish });
  // Records every mutation from here on as {type, attr, where, at}; `where` is the target's
  // path from #app (or body), each step the tag, the classes and the place among its siblings.
  await w.page.evaluate(() => {
    const step = (n) => {
      if (n.nodeType === Node.TEXT_NODE) return "#text";
      const cls = n.getAttribute("class");
      const provider = n.dataset?.provider ? `[${n.dataset.provider}]` : "";
      const index = n.parentNode ? [...n.parentNode.childNodes].indexOf(n) : 0;
      return `${n.localName}${n.id ? `#${n.id}` : ""}${cls ? `.${cls.trim().split(/\s+/).join(".")}` : ""}${provider}:${index}`;
    };
    const where = (node) => {
      const parts = [];
      for (let n = node; n && n !== document.body; n = n.parentNode) {
        parts.unshift(step(n));
        if (n.id === "app") break;
      }
      return parts.join(" > ") || "body";
    };
    window.__writes = [];
    new MutationObserver((list) => {
      for (const r of list) {
        window.__writes.push({ type: r.type, attr: r.attributeName, where: where(r.target), at: Date.now() });
      }
    }).observe(document.documentElement, { subtree: true, attributes: true, characterData: true, childList: true });
  });
  return w;
}

// The writes recorded since the last call.
const takeWrites = (w) =>
  w.page.evaluate(() => {
    const list = window.__writes;
    window.__writes = [];
    return list;
  });

const describe = (writes) => writes.map((r) => `${r.type}${r.attr ? `@${r.attr}` : ""} ${r.where}`);

// Runs the page clock for `seconds` whole seconds (re-renders, card rebuilds, about eight
// polls each) and returns the writes made meanwhile.
async function writesOver(w, seconds) {
  await takeWrites(w);
  await w.clock.runFor(seconds * 1000);
  return describe(await takeWrites(w));
}

const pointer = (w, point) => w.host.run((p) => Object.assign(window.__fakeHost.pointer, { point: p, left_down: false }), point);
const centre = (w, selector) =>
  w.page.evaluate((sel) => {
    const r = document.querySelector(sel).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, selector);
const cardOpen = (w) => w.page.evaluate(() => !document.getElementById("card").hidden);
const usage = (w, snap) => w.host.emit("usage", snap);

// Every theme, in the voice it starts in and then the other; the card opens on one pill or
// the other by turns.
const THEMES = [
  ["powerline-led", "technical", CLAUDE],
  ["led-rack", "plain", CODEX],
  ["terminal", "technical", CLAUDE],
  ["ide", "plain", CODEX],
  ["obsidian", "technical", CODEX],
  ["nixie", "plain", CLAUDE],
  ["notebook", "auto", CODEX],
  ["tide", "technical", CLAUDE],
];

test("unchanged readings: re-renders, card rebuilds and still-pointer polls write nothing", async (t) => {
  for (const [theme, wording, pill] of THEMES) {
    await t.test(`${theme}, wording ${wording}`, async () => {
      const w = await widget({ theme, wording, fade: true });
      // Past the start-up wake and any first nixie scramble.
      await w.clock.runFor(6000);
      const other = wording === "plain" ? "technical" : "plain";

      assert.deepEqual(await writesOver(w, 3), [], "card closed, pointer away");

      await pointer(w, await centre(w, pill));
      await w.clock.runFor(600);
      assert.equal(await cardOpen(w), true, "card opened");
      await w.clock.runFor(1000);
      assert.deepEqual(await writesOver(w, 3), [], "card open, pointer still");
      assert.match(await w.page.evaluate(() => document.querySelector("#card .foot").textContent), /(updated 5m ago|checked 5 min ago)$/);

      await w.host.emit("wording", other);
      await w.clock.runFor(1000);
      assert.deepEqual(await writesOver(w, 3), [], `card open, wording ${other}`);

      await pointer(w, null);
      await w.clock.runFor(1000);
      assert.equal(await cardOpen(w), false, "card closed");
      assert.deepEqual(await writesOver(w, 3), [], `card closed, wording ${other}`);

      assert.deepEqual(w.errors, []);
      await w.context.close();
    });
  }

  await t.test("faded: the fade is set once and then left alone", async () => {
    const calm = { session: meter(10, 40 * MIN, 300), weekly: meter(20, 3 * 24 * 60 * MIN, 10080) };
    const w = await widget({ fade: true }, [claude(calm), codex(calm)]);
    await w.clock.runFor(4000);
    assert.equal(await w.page.evaluate(() => document.body.classList.contains("faded")), false);
    assert.deepEqual(await writesOver(w, 3), ["attributes@class body"], "the wake period ends");
    assert.equal(await w.page.evaluate(() => document.body.classList.contains("faded")), true);
    assert.deepEqual(await writesOver(w, 3), [], "faded, pointer away");
    await w.context.close();
  });
});

// The writes that applying `snap` makes, the scramble of a changed nixie number included.
async function writesOf(w, snap) {
  await takeWrites(w);
  await usage(w, snap);
  await w.clock.runFor(1000);
  return describe(await takeWrites(w));
}

const PILL = (provider) => `div#app:1 > div#pills:0 > div.pill[${provider}]:${provider === "claude" ? 0 : 1}`;
const SESSION = (provider, level) => `${PILL(provider)} > span.seg.meter.${level}:1`;
const CARD = "div#app:1 > div#card.card:1";

test("a new reading changes exactly the parts it affects", async (t) => {
  await t.test("technical voice: the pill's number, level and LEDs, then the open card's number and trend", async () => {
    const w = await widget({ theme: "powerline-led", wording: "technical", fade: true });
    await w.clock.runFor(6000);
    // 42.4 % to 65 %: ok turns warn, 6 of 14 LEDs lit turn 9.
    assert.deepEqual(await writesOf(w, claude({ session: meter(65, 40 * MIN, 300) })), [
      `attributes@class ${SESSION("claude", "lvl-warn")}`,
      `characterData ${SESSION("claude", "lvl-warn")} > span.pct:2 > #text`,
      `attributes@class ${SESSION("claude", "lvl-warn")} > span.gauge.leds:1 > b.on:6`,
      `attributes@class ${SESSION("claude", "lvl-warn")} > span.gauge.leds:1 > b.on:7`,
      `attributes@class ${SESSION("claude", "lvl-warn")} > span.gauge.leds:1 > b.on:8`,
    ]);
    assert.deepEqual(await writesOver(w, 2), [], "and nothing on the next re-renders");

    await pointer(w, await centre(w, CLAUDE));
    await w.clock.runFor(1600);
    assert.equal(await cardOpen(w), true);
    // 65 % to 90 %: warn turns crit on the pill and on the card's session trend.
    assert.deepEqual(await writesOf(w, claude({ session: meter(90, 40 * MIN, 300) })), [
      `attributes@class ${SESSION("claude", "lvl-crit")}`,
      `characterData ${SESSION("claude", "lvl-crit")} > span.pct:2 > #text`,
      `attributes@class ${SESSION("claude", "lvl-crit")} > span.gauge.leds:1 > b.on:9`,
      `attributes@class ${SESSION("claude", "lvl-crit")} > span.gauge.leds:1 > b.on:10`,
      `attributes@class ${SESSION("claude", "lvl-crit")} > span.gauge.leds:1 > b.on:11`,
      `attributes@class ${SESSION("claude", "lvl-crit")} > span.gauge.leds:1 > b.on:12`,
      `characterData ${CARD} > span.num:2 > #text`,
      `attributes@class ${CARD} > div.trend.lvl-crit:4`,
    ]);
    // The other pill's reading leaves the card of this one alone.
    assert.deepEqual(await writesOf(w, codex({ weekly: meter(36, 4 * 24 * 60 * MIN, 10080) })), [
      `characterData ${PILL("codex")} > span.seg.meter.lvl-ok:2 > span.pct:2 > #text`,
    ]);
    assert.deepEqual(await writesOver(w, 2), [], "and nothing on the next re-renders");
    await w.context.close();
  });

  await t.test("plain voice: only the number's own text, not its unit", async () => {
    const w = await widget({ theme: "powerline-led", wording: "plain", fade: true });
    await w.clock.runFor(6000);
    // 58 % left to 35 % left: 8 LEDs lit turn 5.
    assert.deepEqual(await writesOf(w, claude({ session: meter(65, 40 * MIN, 300) })), [
      `attributes@class ${SESSION("claude", "lvl-warn")}`,
      `characterData ${SESSION("claude", "lvl-warn")} > span.pct:2 > #text`,
      `attributes@class ${SESSION("claude", "lvl-warn")} > span.gauge.leds:1 > b:5`,
      `attributes@class ${SESSION("claude", "lvl-warn")} > span.gauge.leds:1 > b:6`,
      `attributes@class ${SESSION("claude", "lvl-warn")} > span.gauge.leds:1 > b:7`,
    ]);
    assert.equal(await w.page.evaluate((sel) => document.querySelector(`${sel} .meter .pct`).innerHTML, CLAUDE), '35%<span class="unit"> left</span>');
    await w.context.close();
  });

  await t.test("nixie: a changed number scrambles its own tubes once, then rests", async () => {
    const w = await widget({ theme: "nixie", wording: "technical", fade: true });
    await w.clock.runFor(6000);
    const writes = await writesOf(w, claude({ session: meter(65, 40 * MIN, 300) }));
    const tubes = writes.filter((x) => x.includes(" > span.nixie-bank:0 > "));
    assert.ok(tubes.length > 8, `the tubes scrambled: ${tubes.length} writes`);
    assert.ok(tubes.every((x) => x.startsWith(`attributes@class ${SESSION("claude", "lvl-warn")} > span.gauge.nixie:1 > `)), tubes.join("\n"));
    assert.deepEqual(writes.filter((x) => !tubes.includes(x)), [
      `attributes@class ${SESSION("claude", "lvl-warn")}`,
      `characterData ${SESSION("claude", "lvl-warn")} > span.pct:2 > #text`,
      `attributes@style ${SESSION("claude", "lvl-warn")} > span.gauge.nixie:1`,
      `attributes@data-shown ${SESSION("claude", "lvl-warn")} > span.gauge.nixie:1 > span.nixie-bank:0`,
    ]);
    assert.deepEqual(await writesOver(w, 3), [], "the settled tubes are left alone");
    await w.context.close();
  });
});

// Every written node with the page-clock times of its writes.
function writesByNode(writes) {
  const byNode = new Map();
  for (const r of writes) {
    const key = `${r.type}${r.attr ? `@${r.attr}` : ""} ${r.where}`;
    byNode.set(key, [...(byNode.get(key) ?? []), r.at]);
  }
  return byNode;
}

test("countdowns and refill times change at most once a minute, card open or closed", async (t) => {
  for (const wording of ["technical", "plain"]) {
    await t.test(`wording ${wording}`, async () => {
      const w = await widget({ theme: "powerline-led", wording, fade: true });
      await w.clock.runFor(6000);
      await pointer(w, await centre(w, CLAUDE));
      await w.clock.runFor(600);
      assert.equal(await cardOpen(w), true);
      await takeWrites(w);
      await w.clock.runFor(3 * 60 * 1000);
      const byNode = writesByNode(await takeWrites(w));
      for (const [node, times] of byNode) {
        for (let i = 1; i < times.length; i++) {
          assert.ok(times[i] - times[i - 1] >= 60e3, `${node} written ${times[i] - times[i - 1]} ms after its last write`);
        }
      }
      // The texts do move: Codex's two hours in the technical tail and Claude's 40 minutes in
      // the plain note count down a minute at a time, the card's "5m ago" or "checked 5 min
      // ago" counts up.
      const moving = wording === "plain" ? `${SESSION("claude", "lvl-ok")} > span.note:3` : `${PILL("codex")} > span.seg.tail:3`;
      assert.equal(byNode.get(`characterData ${moving} > #text`)?.length, 3, [...byNode.keys()].join("\n"));
      assert.equal([...byNode].find(([node]) => node.includes(" > span.foot:"))?.[1].length, 3);
      const shown = await w.page.evaluate(() => [
        document.querySelector('.pill[data-provider="claude"] .meter .note').textContent,
        document.querySelector('.pill[data-provider="codex"] .tail').textContent,
        document.querySelector("#card .foot").lastChild.textContent,
      ]);
      assert.deepEqual(
        shown,
        wording === "plain" ? ["refills in 37 min", "refills 12 pm · Fri", "checked 8 min ago"] : ["", "↻ 1h57m · 3d23h", "updated 8m ago"],
      );
      await w.context.close();
    });
  }
});

// With the card open above the pills every fit asks the host for the monitors, so the host's
// calls show how often the once-a-second re-render fits the window: once for all the pills.
test("the re-render builds the open card and fits the window once a second, not once per pill", async () => {
  const w = await openWidget(env, {
    host: { snapshots: [claude(), codex()], settings: { theme: "powerline-led", fade: true }, window: { x: 100, y: 600 } },
    beforeLoad: utcEnglish,
  });
  await w.clock.runFor(6000);
  await pointer(w, await centre(w, CLAUDE));
  await w.clock.runFor(1600);
  assert.equal(await cardOpen(w), true, "card opened");
  assert.equal(await w.page.evaluate(() => document.getElementById("app").classList.contains("up")), true, "card above the pills");
  const before = (await w.host.callsOf("window_available_monitors")).length;
  await w.clock.runFor(5000);
  const fits = (await w.host.callsOf("window_available_monitors")).length - before;
  assert.ok(fits >= 4 && fits <= 5, `${fits} monitor look-ups in five re-renders`);
  assert.deepEqual(w.errors, []);
  await w.context.close();
});
