// DOM writes per second of the widget page while its readings stand still, counted by a
// MutationObserver over the whole document in Chromium with the stand-in host: first with the
// card closed and the pointer away, then with the card open under a still pointer. Also the
// bridge commands sent per second with the card open. A figure, not a test:
//
//   cd page && bash ../scripts/with-display.sh node tests/bench/dom-writes.mjs [theme:wording ...]
import { chromium } from "playwright-core";
import { CHROMIUM, openWidget } from "../support/widget.mjs";
import { startServer } from "../support/server.mjs";
import { MIN, at, claudeSnapshot, codexSnapshot, utcEnglish } from "../support/snapshots.mjs";

const CASES = process.argv.length > 2
  ? process.argv.slice(2).map((c) => c.split(":"))
  : [["powerline-led", "technical"], ["powerline-led", "plain"], ["nixie", "technical"], ["notebook", "auto"], ["tide", "technical"]];
const SECONDS = 5;

function perSecond(list) {
  const counts = {};
  for (const k of list) counts[k] = (counts[k] ?? 0) + 1 / SECONDS;
  return Object.entries(counts).sort((a, b) => b[1] - a[1]);
}

async function measure(env, theme, wording) {
  // Read five minutes ago, so no text of the card counts seconds.
  const snapshots = [claudeSnapshot({ fetched_at: at(-5 * MIN) }), codexSnapshot({ fetched_at: at(-5 * MIN) })];
  const w = await openWidget(env, { host: { snapshots, settings: { theme, wording, fade: true } }, beforeLoad: utcEnglish });
  await w.clock.runFor(6000);
  await w.page.evaluate(() => {
    window.__writes = [];
    const name = (n) => (n.nodeType === Node.TEXT_NODE ? `${name(n.parentNode)} #text` : `${n.localName}.${(n.getAttribute("class") ?? "").split(" ").join(".")}`);
    new MutationObserver((list) => {
      for (const r of list) window.__writes.push(`${r.type}${r.attributeName ? `@${r.attributeName}` : ""} ${name(r.target)}`);
    }).observe(document.documentElement, { subtree: true, attributes: true, characterData: true, childList: true });
  });
  const take = () => w.page.evaluate(() => window.__writes.splice(0));
  await w.clock.runFor(SECONDS * 1000);
  const closed = perSecond(await take());

  const point = await w.page.evaluate(() => {
    const r = document.querySelector('.pill[data-provider="claude"]').getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await w.host.run((p) => Object.assign(window.__fakeHost.pointer, { point: p }), point);
  await w.clock.runFor(2000);
  const open = await w.page.evaluate(() => !document.getElementById("card").hidden);
  await take();
  const before = (await w.host.calls()).length;
  await w.clock.runFor(SECONDS * 1000);
  const opened = perSecond(await take());
  const calls = perSecond((await w.host.calls()).slice(before).map((c) => c.cmd));
  await w.context.close();

  const total = (list) => list.reduce((sum, [, n]) => sum + n, 0).toFixed(1);
  console.log(`${theme}, wording ${wording}`);
  console.log(`  card closed: ${total(closed)} writes/s`);
  for (const [k, n] of closed) console.log(`    ${n.toFixed(1)}  ${k}`);
  console.log(`  card ${open ? "open" : "NOT OPEN"}: ${total(opened)} writes/s`);
  for (const [k, n] of opened) console.log(`    ${n.toFixed(1)}  ${k}`);
  console.log(`  bridge commands with the card open: ${calls.map(([k, n]) => `${k} ${n.toFixed(1)}/s`).join(", ")}`);
}

const env = { server: await startServer(), browser: await chromium.launch({ executablePath: CHROMIUM, headless: true }) };
try {
  for (const [theme, wording] of CASES) await measure(env, theme, wording ?? "auto");
} finally {
  await env.browser.close();
  await env.server.close();
}
