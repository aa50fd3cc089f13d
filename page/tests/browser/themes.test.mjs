// Themes and fonts in Chromium under the app's policy.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { openWidget, useBrowser } from "../support/widget.mjs";
import { baseTokens, themeInfos, themeTable, tokensOf } from "../../themes.js";

const env = useBrowser();

const tokensNow = (page) =>
  page.evaluate((names) => {
    const style = document.documentElement.style;
    const b = document.body.dataset;
    return {
      tokens: Object.fromEntries(names.map((n) => [n, style.getPropertyValue(`--${n}`)])),
      attrs: [b.layout, b.meter, b.theme, b.voice],
    };
  }, Object.keys(baseTokens));

test("every theme applied after any other leaves nothing of the previous one", async () => {
  const w = await openWidget(env);
  for (const from of themeTable) {
    for (const to of themeTable) {
      await w.host.emit("theme", from.id);
      await w.host.emit("theme", to.id);
      const now = await tokensNow(w.page);
      assert.deepEqual(now.tokens, tokensOf(to), `${from.id} -> ${to.id}`);
      assert.deepEqual(now.attrs, [to.layout, to.meter, to.id, to.voice === "plain" ? "plain" : "dev"]);
    }
  }
  // tide -> terminal, as the page shows it: font, sizes and colours back to the defaults.
  await w.host.emit("theme", "tide");
  await w.host.emit("theme", "terminal");
  const css = await w.page.evaluate(() => {
    const s = getComputedStyle(document.body);
    return { font: s.fontFamily, size: s.fontSize, color: s.color };
  });
  assert.deepEqual(css, { font: baseTokens.font, size: "12px", color: "rgb(214, 219, 228)" });
  assert.deepEqual(w.errors, []);
  await w.context.close();
});

test("registration: the eight themes in table order with the applied one active", async (t) => {
  for (const [saved, active] of [
    ["nixie", "nixie"],
    ["no-such-theme", "powerline-led"],
    ["", "powerline-led"],
  ]) {
    await t.test(`settings theme "${saved}"`, async () => {
      const w = await openWidget(env, { host: { settings: { theme: saved } } });
      assert.deepEqual((await w.host.state()).registered, [{ themes: themeInfos(), active }]);
      assert.equal(await w.page.evaluate(() => document.body.dataset.theme), active);
      await w.context.close();
    });
  }
});

test("the wording event re-applies the theme with the voice it gives", async () => {
  const w = await openWidget(env, { host: { settings: { theme: "ide", wording: "auto" } } });
  const voice = () => w.page.evaluate(() => document.body.dataset.voice);
  assert.equal(await voice(), "dev");
  await w.host.emit("wording", "plain");
  assert.equal(await voice(), "plain");
  await w.host.emit("theme", "notebook");
  await w.host.emit("wording", "technical");
  assert.equal(await voice(), "dev");
  await w.host.emit("wording", "auto");
  assert.equal(await voice(), "plain");
  await w.context.close();
});

test("every declared font face loads its file under the policy, and the page waits for them", async () => {
  const w = await openWidget(env);
  const faces = await w.page.evaluate(async () => {
    const all = [...document.fonts];
    await Promise.allSettled(all.map((f) => f.load()));
    return all.map((f) => `${f.family} ${f.weight} ${f.style} ${f.status}`);
  });
  assert.ok(faces.length >= 14);
  for (const face of faces) assert.match(face, / loaded$/, face);
  const requested = env.server.requests.filter((r) => r.path.startsWith("/fonts/"));
  assert.ok(requested.every((r) => r.status === 200));
  // The start-up's text was measured with the real face, not a fallback.
  assert.equal(await w.page.evaluate(() => document.fonts.check('400 12px "JetBrains Mono"')), true);
  await w.context.close();
});

test("a face given as a data: URI is refused by the policy, the same bytes as a file load", async () => {
  const w = await openWidget(env);
  const file = "/fonts/jetbrains-mono-latin-400-normal.woff2";
  const b64 = readFileSync(new URL(`../..${file}`, import.meta.url)).toString("base64");
  const result = await w.page.evaluate(
    async ({ b64, file }) => {
      const violations = [];
      document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective));
      const load = async (family, src) => {
        const face = new FontFace(family, src);
        document.fonts.add(face);
        await face.load().catch(() => {});
        return face.status;
      };
      const inline = await load("Inline", `url(data:font/woff2;base64,${b64}) format("woff2")`);
      const fromFile = await load("FromFile", `url(${file}) format("woff2")`);
      // Violation reports are queued as tasks; one task later they are in.
      await new Promise((r) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = r;
        channel.port2.postMessage(0);
      });
      return { inline, fromFile, violations };
    },
    { b64, file },
  );
  assert.deepEqual(result, { inline: "error", fromFile: "loaded", violations: ["font-src"] });
  await w.context.close();
});

test("in every layout a hidden pill or meter takes no space, and each pill is its theme's height", async () => {
  const w = await openWidget(env);
  for (const theme of themeTable) {
    await w.host.emit("theme", theme.id);
    const r = await w.page.evaluate(() => {
      const codex = document.querySelector('.pill[data-provider="codex"]');
      const meter = document.querySelector('.pill[data-provider="claude"] .meter.weekly');
      const claude = document.querySelector('.pill[data-provider="claude"]');
      const before = claude.getBoundingClientRect().width;
      codex.hidden = true;
      meter.hidden = true;
      const out = {
        codex: codex.getBoundingClientRect().height,
        meter: meter.getBoundingClientRect().width,
        narrower: claude.getBoundingClientRect().width < before,
        height: claude.getBoundingClientRect().height,
        pills: document.getElementById("pills").getBoundingClientRect().height,
      };
      codex.hidden = false;
      meter.hidden = false;
      return out;
    });
    const height = parseFloat(theme.tokens.height ?? "26px");
    assert.deepEqual(r, { codex: 0, meter: 0, narrower: true, height, pills: height }, theme.id);
  }
  await w.context.close();
});

test("the layouts' drawn captions read as written", async () => {
  const w = await openWidget(env);
  const cases = [
    ["obsidian", "claude", "PLAN USAGE", "USAGE TELEMETRY"],
    ["nixie", "claude", "USAGE · NE", "BENCH LOG"],
    ["nixie", "codex", "USAGE · AR", "BENCH LOG"],
    ["notebook", "claude", "none", "At a glance"],
    ["tide", "codex", "a little room", "A little perspective."],
  ];
  for (const [theme, provider, head, card] of cases) {
    await w.host.emit("theme", theme);
    const got = await w.page.evaluate((provider) => {
      const text = (el, pseudo) => getComputedStyle(el, pseudo).content.replace(/^"|"$/g, "");
      return [
        text(document.querySelector(`.pill[data-provider="${provider}"] .head`), "::before"),
        text(document.getElementById("card"), "::before"),
      ];
    }, provider);
    assert.deepEqual(got, [head, card], `${theme} ${provider}`);
  }
  await w.context.close();
});
