// Quick look at every theme in Chromium with the stand-in host (not a test): writes one PNG
// per theme and voice into the folder given, for example
//   bash scripts/with-display.sh node page/tests/screens/preview.mjs /tmp/preview
import { mkdirSync } from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";
import { startServer } from "../support/server.mjs";
import { CHROMIUM } from "../support/widget.mjs";
import { readFileSync } from "node:fs";

const out = process.argv[2] ?? "/tmp/preview";
mkdirSync(out, { recursive: true });
const fakeHost = readFileSync(new URL("../support/fake-host.js", import.meta.url), "utf8");
const THEMES = ["powerline-led", "led-rack", "terminal", "ide", "obsidian", "nixie", "notebook", "tide"];
const MIN = 60_000;
const now = Date.now();
const iso = (ms) => new Date(ms).toISOString();
const meter = (pct, ahead, minutes, extra = {}) => ({ pct, resets_at: iso(now + ahead * MIN), active: true, window_minutes: minutes, ...extra });
const base = { message: null, account: null, session_trend: null, weekly_trend: null, extra_meters: [], spend: null, reset_credits: null, plan: null, fetched_at: iso(now - MIN) };
const snapshots = [
  { provider: "claude", status: "ok", ...base, session: meter(42.4, 40, 300), weekly: meter(71, 3 * 1440 + 120, 10080) },
  { provider: "codex", status: "ok", ...base, session: meter(12.5, 95, 300), weekly: meter(88, 2 * 1440 + 300, 10080) },
];
const variants = process.argv[3] === "error"
  ? [{ provider: "codex", status: "error", ...base, session: meter(12.5, 95, 300), weekly: null }]
  : [];

const server = await startServer();
const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true });
for (const theme of THEMES) {
  for (const wording of ["technical", "plain"]) {
    const context = await browser.newContext({ viewport: { width: 900, height: 260 }, deviceScaleFactor: 1 });
    const page = await context.newPage();
    const config = { settings: { theme, wording, provider_display: "both", fade: false }, snapshots: [...snapshots.filter((s) => !variants.some((v) => v.provider === s.provider)), ...variants] };
    await page.addInitScript({ content: `window.__fakeHostConfig = ${JSON.stringify(config)};\n${fakeHost}` });
    await page.goto(`${server.origin}/index.html`);
    await page.evaluate(() => document.fonts.ready);
    await page.addStyleTag({ content: "html{background:#5b6472}" });
    await page.waitForTimeout(1200);
    const box = await page.evaluate(() => {
      // The widget with the clear frame around it, as the window shows it.
      const r = document.getElementById("app").getBoundingClientRect();
      return { x: 0, y: 0, width: Math.ceil(r.right + r.left), height: Math.ceil(r.bottom + r.top) };
    });
    await page.screenshot({ path: path.join(out, `${theme}-${wording}.png`), clip: box });
    await context.close();
  }
}
await browser.close();
await server.close();
