// Screenshots of the real widget, fed by a loopback Claude server and the fake Codex
// app-server: every theme in both voices with both pills. Runs on an X display with a
// compositor (scripts/with-display.sh), for example:
//
//   bash scripts/with-display.sh node page/tests/screens/shoot.mjs \
//     --app build/src/app/vantor-customer --codex build/tests/fake_codex_app_server \
//     --out /tmp/shots [--scale 2] [--themes nixie,tide] [--voices technical] [--codex-mode error]
//     [--card] [--background '#f4f4f0']
//
// Each run gets its own HOME and XDG directories in a temporary folder; nothing but loopback
// is contacted. The images are cropped to the widget window.
import { spawn, execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { parseArgs } from "node:util";
import { FRAME_INSET } from "../../geometry.js";

const THEMES = ["powerline-led", "led-rack", "terminal", "ide", "obsidian", "nixie", "notebook", "tide"];
const { values: opts } = parseArgs({
  options: {
    app: { type: "string" },
    codex: { type: "string" },
    out: { type: "string" },
    scale: { type: "string", default: "1" },
    themes: { type: "string", default: THEMES.join(",") },
    voices: { type: "string", default: "technical,plain" },
    wait: { type: "string", default: "6000" },
    // "error": the Codex app-server exits at once, so the Codex pill shows its failure.
    "codex-mode": { type: "string", default: "ok" },
    // Rest the pointer on the Claude pill so the hover card opens before the shot.
    card: { type: "boolean", default: false },
    // The desktop's colour behind the transparent widget.
    background: { type: "string", default: "#5b6472" },
  },
});
if (!opts.app || !opts.codex || !opts.out) {
  console.error("usage: shoot.mjs --app PATH --codex PATH --out DIR [--scale N] [--themes a,b] [--voices technical,plain]");
  process.exit(2);
}
const app = path.resolve(opts.app);
const codexBin = path.resolve(opts.codex);
mkdirSync(opts.out, { recursive: true });

const MIN = 60_000;
const iso = (ms) => new Date(ms).toISOString().replace(/\.\d+Z$/, "Z");

// The Claude API's two answers: a session at 42 % and a week at 71 %, as in the page's worked
// example, so the tail and gauges are easy to check by eye.
function claudeBodies() {
  const now = Date.now();
  return {
    "/api/oauth/profile": {
      account: { uuid: "0b9f4c8e-6a1d-4f7e-9c2b-5d3e8a7f1c60", email: "jane.doe@example.com" },
      organization: { uuid: "7e2d1c3b-4a5f-4e6d-8c9b-0a1f2e3d4c5b", name: "Acme Research" },
    },
    "/api/oauth/usage": {
      five_hour: { utilization: 42.4, resets_at: iso(now + 40 * MIN) },
      seven_day: { utilization: 71, resets_at: iso(now + (3 * 1440 + 120) * MIN) },
    },
  };
}

function startClaudeServer() {
  const server = createServer((req, res) => {
    const body = claudeBodies()[new URL(req.url, "http://127.0.0.1").pathname];
    res.writeHead(body ? 200 : 404, { "Content-Type": "application/json" });
    res.end(body ? JSON.stringify(body) : "{}");
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// One Codex exchange: the handshake, then account, limits and account again.
function codexScenario() {
  if (opts["codex-mode"] === "error") return { steps: [{ exit: 1 }] };
  const now = Math.floor(Date.now() / 1000);
  const account = {
    account: { type: "chatgpt", email: "sam.roe@example.com", planType: "plus" },
    requiresOpenaiAuth: true,
  };
  const limits = {
    rateLimitsByLimitId: {
      codex: {
        primary: { usedPercent: 12.5, windowDurationMins: 300, resetsAt: now + 95 * 60 },
        secondary: { usedPercent: 88, windowDurationMins: 10080, resetsAt: now + 2 * 86400 + 5 * 3600 },
        planType: "plus",
      },
    },
  };
  const reply = (id, result) => ({ send_json: { id, result } });
  return {
    steps: [
      { read: 1 },
      reply(1, { userAgent: "fake" }),
      { read: 1 },
      { read: 1 },
      reply(2, account),
      { read: 1 },
      reply(3, limits),
      { read: 1 },
      reply(4, account),
    ],
  };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function windowIdOf(pid) {
  try {
    const ids = execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid)], { encoding: "utf8" })
      .trim()
      .split("\n")
      .filter(Boolean);
    return ids.at(-1) ?? null;
  } catch {
    return null;
  }
}

function geometryOf(id) {
  const text = execFileSync("xwininfo", ["-id", id], { encoding: "utf8" });
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(text)[1]);
  return { x: num("Absolute upper-left X"), y: num("Absolute upper-left Y"), width: num("Width"), height: num("Height") };
}

async function shoot(server, theme, voice, scale) {
  const dir = mkdtempSync(path.join(tmpdir(), "vantor-shot-"));
  const config = path.join(dir, "config", "dev.pellwick.vantor.customer");
  mkdirSync(config, { recursive: true });
  mkdirSync(path.join(dir, "data"), { recursive: true });
  mkdirSync(path.join(dir, "home"), { recursive: true });
  writeFileSync(
    path.join(config, "settings.json"),
    JSON.stringify({ theme, wording: voice, provider_display: "both", fade: false, alerts: false, autostart_initialized: true }, null, 2),
  );
  writeFileSync(
    path.join(dir, "credentials.json"),
    JSON.stringify({
      claudeAiOauth: { accessToken: "sk-ant-oat01-SCREENSHOT", expiresAt: Date.now() + 3_600_000, subscriptionType: "max" },
    }),
  );
  writeFileSync(path.join(dir, "codex.json"), JSON.stringify(codexScenario()));

  const env = {
    ...process.env,
    HOME: path.join(dir, "home"),
    XDG_CONFIG_HOME: path.join(dir, "config"),
    XDG_DATA_HOME: path.join(dir, "data"),
    XDG_CACHE_HOME: path.join(dir, "cache"),
    CLAUDE_CONFIG_DIR: path.join(dir, "claude"),
    VANTOR_CREDENTIALS: path.join(dir, "credentials.json"),
    VANTOR_CLAUDE_API_BASE: `http://127.0.0.1:${server.address().port}`,
    VANTOR_CLAUDE_WEB_BASE: `http://127.0.0.1:${server.address().port}`,
    VANTOR_CODEX_BIN: codexBin,
    VANTOR_FAKE_CODEX_SCENARIO: path.join(dir, "codex.json"),
    PATH: "/usr/bin:/bin",
    GDK_SCALE: String(scale),
  };
  const child = spawn(app, [], { env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const desk = opts.background === "#5b6472" ? "" : `-on-${opts.background.replace(/^#/, "")}`;
  const suffix = `${scale === "1" ? "" : `-scale${scale}`}${opts["codex-mode"] === "ok" ? "" : `-codex-${opts["codex-mode"]}`}${desk}`;
  const name = `${opts.card ? "card-" : ""}${theme}-${voice}${suffix}.png`;
  const file = path.join(opts.out, name);
  try {
    const statePath = path.join(config, ".window-state.json");
    const end = Date.now() + 20_000;
    while (!existsSync(statePath) || !windowIdOf(child.pid)) {
      if (Date.now() > end) throw new Error(`${name}: the widget did not start\n${stderr}`);
      if (child.exitCode !== null) throw new Error(`${name}: the widget exited ${child.exitCode}\n${stderr}`);
      await sleep(100);
    }
    // Both readings arrive, the fonts settle and the nixie digits stop rolling.
    await sleep(Number(opts.wait));
    if (opts.card) {
      // The pills start inside the window's clear frame.
      const pills = geometryOf(windowIdOf(child.pid));
      const inside = (FRAME_INSET + 30) * Number(scale);
      execFileSync("xdotool", ["mousemove", String(pills.x + inside), String(pills.y + (FRAME_INSET + 8) * Number(scale))]);
      await sleep(1500);
    }
    const g = geometryOf(windowIdOf(child.pid));
    const pad = 12 * Number(scale);
    const crop = `${g.width + 2 * pad}x${g.height + 2 * pad}+${Math.max(0, g.x - pad)}+${Math.max(0, g.y - pad)}`;
    execFileSync("import", ["-window", "root", "-crop", crop, "+repage", file]);
    console.log(`${name} ${g.width}x${g.height} at ${g.x},${g.y}`);
  } finally {
    if (opts.card) execFileSync("xdotool", ["mousemove", "1279", "719"]);
    child.kill("SIGTERM");
    await new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
    // The web process may still be writing its GL shader cache for a moment after the app exits.
    rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
}

// A calm desktop behind the transparent widget, by default light enough for the dark themes and
// dark enough for the light ones. The compositor paints the bare root grey whatever its
// background, so a screen-sized window of that colour, mapped before the widget, stands below it.
execFileSync("xsetroot", ["-solid", opts.background]);
const root = execFileSync("xwininfo", ["-root"], { encoding: "utf8" });
const screen = ["Width", "Height"].map((label) => new RegExp(`${label}:\\s+(\\d+)`).exec(root)[1]).join("x");
const desk = spawn("display", ["-backdrop", "-borderwidth", "0", "-background", opts.background, "-size", screen, `xc:${opts.background}`], {
  stdio: "ignore",
});
await sleep(1500);
const server = await startClaudeServer();
try {
  for (const theme of opts.themes.split(",")) {
    for (const voice of opts.voices.split(",")) await shoot(server, theme, voice, opts.scale);
  }
} finally {
  server.close();
  desk.kill();
}
