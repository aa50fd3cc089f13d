// Browser-test helpers: Debian's Chromium through playwright-core, the page served with the
// app's policy, the stand-in host installed before the page's scripts, and a paused clock.
import { after, before } from "node:test";
import { readFileSync } from "node:fs";
import { chromium } from "playwright-core";
import { startServer } from "./server.mjs";

const fakeHostSource = readFileSync(new URL("./fake-host.js", import.meta.url), "utf8");
export const CHROMIUM = process.env.VANTOR_CHROMIUM || "/usr/bin/chromium";
// The page clock starts here (wall clock, ms) and stands still until a test advances it.
export const T0 = Date.parse("2026-03-02T10:00:00Z");

// One browser and one server per test file.
export function useBrowser() {
  const env = {};
  before(async () => {
    env.server = await startServer();
    env.browser = await chromium.launch({ executablePath: CHROMIUM, headless: true });
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
  });
  return env;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls a page condition in real time (the page's own timers may be paused).
export async function until(page, fn, arg, { timeout = 5000, message = "condition" } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await page.evaluate(fn, arg);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${message}`);
    await sleep(10);
  }
}

// Control of the stand-in host from the test.
class Host {
  constructor(page) {
    this.page = page;
  }
  // Runs fn(arg) in the page (the stand-in is window.__fakeHost there) and returns its result.
  // The page's policy allows no eval, so fn travels as a function, not as text.
  run(fn, arg) {
    return this.page.evaluate(fn, arg);
  }
  calls() {
    return this.page.evaluate(() => window.__fakeHost.calls);
  }
  // The call names in order, each `listen` as "listen:<event>".
  async sequence() {
    return (await this.calls()).map((c) => (c.cmd === "listen" || c.cmd === "unlisten" ? `${c.cmd}:${c.args.event}` : c.cmd));
  }
  callsOf(cmd) {
    return this.page.evaluate((cmd) => window.__fakeHost.callsOf(cmd), cmd);
  }
  emit(name, payload) {
    return this.page.evaluate(([n, p]) => window.__fakeHost.emit(n, p), [name, payload]);
  }
  moveTo(x, y) {
    return this.page.evaluate(([x, y]) => window.__fakeHost.moveTo(x, y), [x, y]);
  }
  fail(cmd, text, times) {
    return this.page.evaluate(([c, t, n]) => window.__fakeHost.fail(c, t, n ?? Infinity), [cmd, text, times]);
  }
  hold(cmd) {
    return this.page.evaluate((c) => window.__fakeHost.hold(c), cmd);
  }
  release(cmd) {
    return this.page.evaluate((c) => window.__fakeHost.release(c), cmd);
  }
  // {window, saved, outer, subscriptions, registered}
  state() {
    return this.page.evaluate(() => {
      const h = window.__fakeHost;
      return {
        window: { ...h.window },
        outer: h.outerSize(),
        saved: JSON.parse(JSON.stringify(h.saved)),
        subscriptions: [...h.subscriptions],
        registered: h.registered,
      };
    });
  }
}

// Opens the widget page in a new context with the stand-in configured by `host` (see
// fake-host.js). Returns {page, host, console, errors, clock}. Unless `wait` is false it waits
// until start-up has finished: `show_widget` was sent, or the call log stood still for 300 ms.
export async function openWidget(env, { host = {}, wait = true, viewport = { width: 480, height: 58 }, deviceScaleFactor = 1, beforeLoad } = {}) {
  const context = await env.browser.newContext({ viewport, deviceScaleFactor });
  const page = await context.newPage();
  const consoleLines = [];
  const errors = [];
  page.on("console", (m) => consoleLines.push({ type: m.type(), text: m.text() }));
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.clock.install({ time: T0 });
  await page.clock.pauseAt(T0 + 1000);
  await page.addInitScript({ content: `window.__fakeHostConfig = ${JSON.stringify(host)};\n${fakeHostSource}` });
  if (beforeLoad) await beforeLoad(page);
  await page.goto(`${env.server.origin}/index.html`);
  const widget = { page, context, host: new Host(page), console: consoleLines, errors, clock: page.clock };
  if (wait) await startedOrStopped(widget);
  return widget;
}

export async function startedOrStopped(widget) {
  const { page } = widget;
  let last = -1;
  let stillSince = Date.now();
  const end = Date.now() + 10000;
  for (;;) {
    const { n, shown } = await page.evaluate(() => ({
      n: window.__fakeHost.calls.length,
      shown: window.__fakeHost.calls.some((c) => c.cmd === "show_widget"),
    }));
    if (shown) break;
    if (n !== last) {
      last = n;
      stillSince = Date.now();
    } else if (Date.now() - stillSince > 300) break;
    if (Date.now() > end) throw new Error("start-up neither finished nor stopped");
    await sleep(10);
  }
  // Let the answer of show_widget reach the page.
  await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
}
