// Pictures of the widget in every theme, with the pills and with the card open, for looking at
// by eye: node tests/support/screenshots.mjs [DIR] (default /tmp/vantor-shots).
import { mkdirSync } from "node:fs";
import { chromium } from "playwright-core";
import { startServer } from "./server.mjs";
import { CHROMIUM, openWidget } from "./widget.mjs";
import { claudeSnapshot, codexSnapshot, meter } from "./snapshots.mjs";
import { themeTable } from "../../themes.js";

const dir = process.argv[2] ?? "/tmp/vantor-shots";
mkdirSync(dir, { recursive: true });
const env = { server: await startServer(), browser: await chromium.launch({ executablePath: CHROMIUM }) };
const snapshots = [
  claudeSnapshot({ session: meter(42, 2 * 3600e3, 300), weekly: meter(71, 3 * 86400e3, 10080) }),
  codexSnapshot({ status: "error", message: "Codex app-server did not answer" }),
];
for (const wording of ["technical", "plain"]) {
  for (const theme of themeTable) {
    const w = await openWidget(env, {
      host: { snapshots, settings: { theme: theme.id, wording } },
      viewport: { width: 900, height: 420 },
    });
    await w.page.screenshot({ path: `${dir}/${theme.id}-${wording}.png`, omitBackground: true });
    if (wording === "technical") {
      await w.page.evaluate(async () => {
        const { state } = await import("/state.js");
        state.hoveredRow = state.rows.get("claude");
        state.hovering = true;
        await (await import("/window.js")).openCard();
      });
      await w.page.screenshot({ path: `${dir}/${theme.id}-card.png`, omitBackground: true });
    }
    await w.context.close();
  }
}
await env.browser.close();
await env.server.close();
console.log(`pictures in ${dir}`);
