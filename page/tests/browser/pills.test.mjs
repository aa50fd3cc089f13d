// The pills and gauges in Chromium with the stand-in host, on the page's paused clock.
// Weekday texts below assume UTC; the browser inherits this zone.
process.env.TZ = "UTC";

import { test } from "node:test";
import assert from "node:assert/strict";
import { openWidget, useBrowser } from "../support/widget.mjs";

const env = useBrowser();
const MIN = 60_000;

// The page clock stands at its pause point while a test builds its snapshots.
async function pageNow(w) {
  return w.page.evaluate(() => Date.now());
}

const iso = (ms) => new Date(ms).toISOString();

function meter(now, pct, minutesAhead, windowMinutes, extra = {}) {
  return {
    pct,
    resets_at: minutesAhead === null ? null : iso(now + minutesAhead * MIN),
    active: true,
    window_minutes: windowMinutes,
    ...extra,
  };
}

function snapshot(provider, now, fields = {}) {
  return {
    provider,
    status: "ok",
    message: null,
    account: null,
    session: null,
    weekly: null,
    session_trend: null,
    weekly_trend: null,
    extra_meters: [],
    spend: null,
    reset_credits: null,
    plan: null,
    fetched_at: iso(now - MIN),
    ...fields,
  };
}

// What one pill shows, read from the DOM.
function readPill(provider) {
  const pill = document.querySelector(`.pill[data-provider="${provider}"]`);
  const meters = [...pill.querySelectorAll(".meter")].map((m) => ({
    hidden: m.hidden,
    className: m.className,
    label: m.querySelector(".k").textContent,
    number: m.querySelector(".pct").textContent,
    unit: m.querySelector(".pct .unit")?.textContent ?? null,
    note: m.querySelector(".note").textContent,
    lit: m.querySelectorAll(".gauge b.on").length,
    leds: m.querySelectorAll(".gauge b").length,
  }));
  const tail = pill.querySelector(".tail");
  return {
    hidden: pill.hidden,
    status: pill.dataset.status,
    name: pill.querySelector(".provider-name").textContent,
    session: meters[0],
    weekly: meters[1],
    tail: tail.textContent,
    tailClass: tail.className,
  };
}

const pill = (w, provider) => w.page.evaluate(readPill, provider);
const usage = (w, s) => w.host.emit("usage", s);

async function open(settings = {}, snapshots = () => []) {
  // Snapshots are built against the page's clock, which is known only once the page is open,
  // so start-up gets none and the test sends them as "usage" events.
  const w = await openWidget(env, { host: { settings } });
  const now = await pageNow(w);
  for (const s of snapshots(now)) await usage(w, s);
  return { w, now };
}

function workedExample(now) {
  return snapshot("claude", now, {
    session: meter(now, 42.4, 40, 300),
    weekly: meter(now, 71, 3 * 1440 + 120, 10080),
  });
}

test("before any reading a pill shows its ids, placeholders and connecting", async () => {
  const w = await openWidget(env);
  for (const [id, short, long] of [
    ["claude", "5h", "wk"],
    ["codex", "short", "long"],
  ]) {
    const p = await pill(w, id);
    assert.equal(p.status, "connecting");
    assert.equal(p.name, id);
    assert.deepEqual([p.session.label, p.weekly.label, p.session.number, p.weekly.number], [short, long, "--", "--"]);
    assert.equal(p.tail, "connecting…");
  }
  const structure = await w.page.evaluate(() => {
    const app = document.getElementById("app");
    const p = document.querySelector('.pill[data-provider="claude"]');
    return {
      app: [...app.children].map((c) => `${c.id}.${c.className}:${c.hidden}`),
      label: p.getAttribute("aria-label"),
      segments: [...p.children].map((c) => c.className),
      grip: [p.querySelector(".grip").textContent, p.querySelector(".grip").getAttribute("aria-hidden")],
    };
  });
  assert.deepEqual(structure.app, ["pills.:false", "card.card:true"]);
  assert.equal(structure.label, "claude usage");
  assert.deepEqual(structure.segments, ["seg head", "seg meter session", "seg meter weekly", "seg tail"]);
  assert.deepEqual(structure.grip, ["⠿", "true"]);
  await w.context.close();
});

test("powerline LED worked example in the technical and then the plain voice", async () => {
  const { w } = await open({ wording: "technical" }, (now) => [workedExample(now)]);
  let p = await pill(w, "claude");
  assert.equal(p.name, "claude");
  assert.deepEqual(
    [p.session.label, p.session.lit, p.session.leds, p.session.number, p.session.className],
    ["5h", 6, 14, "42%", "seg meter lvl-ok"],
  );
  assert.deepEqual(
    [p.weekly.label, p.weekly.lit, p.weekly.number, p.weekly.className],
    ["wk", 10, "71%", "seg meter lvl-warn"],
  );
  assert.deepEqual([p.session.note, p.weekly.note], ["", ""]);
  assert.equal(p.tail, "↻ 40m · 3d2h");
  assert.equal(p.tailClass, "seg tail");

  // The voice switches at once, without waiting for the next re-render.
  await w.host.emit("wording", "plain");
  p = await pill(w, "claude");
  assert.equal(p.name, "Claude");
  assert.deepEqual(
    [p.session.label, p.session.lit, p.session.number, p.session.unit, p.session.className],
    ["Session", 8, "58% left", " left", "seg meter lvl-ok"],
  );
  assert.deepEqual([p.weekly.label, p.weekly.lit, p.weekly.number, p.weekly.className], ["Week", 4, "29% left", "seg meter lvl-warn"]);
  assert.equal(p.session.note, "refills in 40 min");
  // The page clock stands on a Monday at 10:00 UTC: 3 days 2 hours on is Thursday noon.
  assert.equal(p.tail, "refills in 40 min · Thu");
  assert.equal(await w.page.evaluate(() => document.querySelector(".tail .verb")?.textContent), "refills ");
  assert.equal(await w.page.evaluate(() => document.body.dataset.voice), "plain");
  // A theme switch re-renders at once too: tide names the windows in full and leaves the
  // refill times to the notes, with its own thresholds (71 % is below its 75).
  await w.host.emit("theme", "tide");
  p = await pill(w, "claude");
  assert.deepEqual([p.session.label, p.weekly.label, p.weekly.className, p.tail], ["This session", "This week", "seg meter lvl-ok", ""]);
  await w.clock.runFor(3000);
  assert.deepEqual(w.errors, []);
  assert.deepEqual(w.console.filter((c) => c.type === "error"), []);
  await w.context.close();
});

test("the re-render keeps times moving and turns a passed window idle", async () => {
  const { w } = await open({ wording: "technical" }, (now) => [workedExample(now)]);
  await w.clock.runFor(20 * MIN);
  let p = await pill(w, "claude");
  assert.equal(p.tail, "↻ 20m · 3d1h");
  await w.clock.runFor(21 * MIN);
  p = await pill(w, "claude");
  assert.deepEqual([p.session.number, p.session.className, p.session.lit], ["idle", "seg meter idle", 0]);
  assert.equal(p.tail, "↻ – · 3d1h");
  await w.host.emit("wording", "plain");
  p = await pill(w, "claude");
  assert.deepEqual([p.session.number, p.session.note, p.session.lit], ["all yours", "fresh and ready", 14]);
  assert.equal(p.tail, "refills – · Thu");
  await w.context.close();
});

test("Codex hides a missing window only while it has a reading; Claude never hides", async () => {
  const { w, now } = await open({ wording: "technical", provider_display: "both" });
  await usage(w, snapshot("codex", now, { session: meter(now, 10, 60, 300) }));
  let p = await pill(w, "codex");
  assert.deepEqual([p.session.hidden, p.weekly.hidden], [false, true]);

  await usage(w, snapshot("codex", now, { status: "error", session: null, weekly: null }));
  p = await pill(w, "codex");
  assert.deepEqual([p.session.hidden, p.weekly.hidden, p.session.number, p.weekly.number], [false, false, "--", "--"]);
  assert.deepEqual([p.session.className, p.weekly.className], ["seg meter stale", "seg meter stale"]);
  assert.deepEqual([p.tail, p.tailClass], ["offline · retrying", "seg tail warn"]);

  // An error that kept the last reading's session still hides the missing weekly.
  await usage(w, snapshot("codex", now, { status: "error", session: meter(now, 10, 60, 300) }));
  p = await pill(w, "codex");
  assert.deepEqual([p.session.hidden, p.weekly.hidden], [false, true]);

  await usage(w, snapshot("claude", now, { session: meter(now, 10, 60, 300) }));
  p = await pill(w, "claude");
  assert.deepEqual([p.session.hidden, p.weekly.hidden, p.weekly.number], [false, false, "--"]);
  await usage(w, snapshot("claude", now, {}));
  p = await pill(w, "claude");
  assert.deepEqual([p.session.hidden, p.weekly.hidden, p.session.number, p.weekly.number], [false, false, "--", "--"]);
  assert.equal(p.tail, "usage details · hover");
  await usage(w, snapshot("claude", now, { extra_meters: [{ label: "Opus", ...meter(now, 5, 60, 10080) }] }));
  assert.equal((await pill(w, "claude")).tail, "model limits · hover");
  await w.host.emit("wording", "plain");
  assert.equal((await pill(w, "claude")).tail, "hover for details");
  await w.context.close();
});

test("levels use the unrounded percent; a null percent shows -- with no level", async () => {
  const { w, now } = await open({ wording: "technical" });
  await usage(
    w,
    snapshot("claude", now, { session: meter(now, 59.6, 60, 300), weekly: meter(now, null, 60, 10080) }),
  );
  let p = await pill(w, "claude");
  assert.deepEqual([p.session.className, p.session.number], ["seg meter lvl-ok", "60%"]);
  assert.deepEqual([p.weekly.className, p.weekly.number, p.weekly.lit], ["seg meter", "--", 0]);
  await w.host.emit("wording", "plain");
  p = await pill(w, "claude");
  assert.deepEqual([p.weekly.className, p.weekly.number, p.weekly.lit], ["seg meter", "--", 0]);
  // Tide's thresholds are its own: 76 % is a warning there, 89 % still is.
  await w.host.emit("theme", "tide");
  await usage(w, snapshot("claude", now, { session: meter(now, 76, 60, 300), weekly: meter(now, 89.9, 60, 10080) }));
  p = await pill(w, "claude");
  assert.deepEqual([p.session.className, p.weekly.className], ["seg meter lvl-warn", "seg meter lvl-warn"]);
  await w.context.close();
});

test("tails: forecasts, reset alarms and status lines", async () => {
  const { w, now } = await open({ wording: "technical", provider_display: "both" });
  const forecast = snapshot("claude", now, {
    session: meter(now, 70, 120, 300),
    weekly: meter(now, 30, 3000, 10080),
    session_trend: { full_at: iso(now + 80 * MIN) },
  });
  await usage(w, forecast);
  let p = await pill(w, "claude");
  assert.deepEqual([p.tail, p.tailClass], ["⚠ 5h full ~1h20m", "seg tail warn"]);
  await w.host.emit("wording", "plain");
  p = await pill(w, "claude");
  assert.deepEqual([p.tail, p.tailClass], ["Session may run out at 11:20 am", "seg tail warn"]);
  await w.host.emit("wording", "technical");

  const credits = { available_count: 1, credits: [{ title: "Reset", expires_at: iso(now + 30 * MIN), expiry_known: true }] };
  await usage(w, { ...forecast, reset_credits: credits });
  p = await pill(w, "claude");
  assert.deepEqual([p.tail, p.tailClass], ["◷ reset expires in 30m", "seg tail reset-urgent"]);
  // A Claude reading ten minutes old raises no alarm; the forecast shows again.
  await usage(w, { ...forecast, reset_credits: credits, fetched_at: iso(now - 10 * MIN) });
  p = await pill(w, "claude");
  assert.deepEqual([p.tail, p.tailClass], ["⚠ 5h full ~1h20m", "seg tail warn"]);
  // Codex credits count as the server gives them, also when one has run out.
  const expired = { available_count: 2, credits: [{ title: null, expires_at: iso(now - MIN), expiry_known: true }, credits.credits[0]] };
  await usage(w, snapshot("codex", now, { session: meter(now, 5, 60, 300), reset_credits: expired }));
  p = await pill(w, "codex");
  assert.deepEqual([p.tail, p.tailClass], ["◷ reset expires in 30m", "seg tail reset-urgent"]);

  for (const [provider, status, technical, plain] of [
    ["codex", "not_installed", "not installed", "not installed"],
    ["claude", "no_credentials", "no login · connect", "not signed in yet"],
    ["codex", "stale", "stale · run codex", "sign-in needs refreshing"],
    ["claude", "mystery", "", ""],
  ]) {
    await w.host.emit("wording", "technical");
    await usage(w, snapshot(provider, now, { status }));
    p = await pill(w, provider);
    assert.deepEqual([p.status, p.tail, p.tailClass], [status, technical, "seg tail warn"], status);
    await w.host.emit("wording", "plain");
    assert.equal((await pill(w, provider)).tail, plain, status);
  }
  await w.context.close();
});

test("display modes: the chosen pills only, in their order", async () => {
  const { w, now } = await open({ provider_display: "auto" });
  await usage(w, snapshot("claude", now, { session: meter(now, 5, 60, 300) }));
  await usage(w, snapshot("codex", now, { status: "not_installed" }));
  assert.deepEqual([(await pill(w, "claude")).hidden, (await pill(w, "codex")).hidden], [false, true]);
  await usage(w, snapshot("claude", now, { status: "setup_required" }));
  assert.deepEqual([(await pill(w, "claude")).hidden, (await pill(w, "codex")).hidden], [false, true]);
  await w.host.emit("provider-display", "codex");
  const codex = await pill(w, "codex");
  assert.deepEqual([(await pill(w, "claude")).hidden, codex.hidden, codex.tail], [true, false, "not installed"]);
  await w.host.emit("provider-display", "both");
  assert.deepEqual([(await pill(w, "claude")).hidden, (await pill(w, "codex")).hidden], [false, false]);
  await w.context.close();
});

test("snapshot texts never become markup", async () => {
  const { w, now } = await open({ wording: "technical" });
  const nasty = `<img src=x onerror="window.__pwned=1"> & "quoted"`;
  await usage(
    w,
    snapshot("claude", now, {
      status: nasty,
      message: nasty,
      plan: nasty,
      account: { label: nasty, workspace: nasty, source: nasty, scope_verified: true },
      extra_meters: [{ label: nasty, ...meter(now, 5, 60, 10080) }],
      session: meter(now, 5, 60, 300),
    }),
  );
  await usage(w, snapshot("codex", now, { message: nasty, plan: nasty, session: meter(now, 5, 60, 300) }));
  const seen = await w.page.evaluate(() => ({
    images: document.querySelectorAll("img").length,
    pwned: window.__pwned ?? null,
    status: document.querySelector('.pill[data-provider="claude"]').dataset.status,
    tail: document.querySelector('.pill[data-provider="claude"] .tail').textContent,
  }));
  assert.deepEqual(seen, { images: 0, pwned: null, status: nasty, tail: "" });
  await w.context.close();
});

// Each kind drawn at 42 % used, in both voices, and on an idle window in the plain voice.
test("every gauge kind draws the used or the left share", async () => {
  const { w, now } = await open({ wording: "technical" });
  const read = () =>
    w.page.evaluate(() => {
      const g = document.querySelector('.pill[data-provider="claude"] .meter .gauge');
      const style = g.style;
      return {
        className: g.className,
        lit: g.querySelectorAll("b.on").length,
        blocks: [g.querySelector(".on")?.textContent, g.querySelector(".off")?.textContent],
        bar: g.querySelector("i")?.style.width ?? null,
        fill: style.getPropertyValue("--fill"),
        left: style.getPropertyValue("--left"),
        waterline: style.getPropertyValue("--waterline"),
        shown: g.querySelector(".nixie-bank")?.dataset.shown ?? null,
      };
    });
  const cases = [
    ["powerline-led", (g) => g.lit, 6, 8, 14],
    ["led-rack", (g) => g.lit, 7, 9, 16],
    ["terminal", (g) => g.blocks.join("|"), "█████|░░░░░░░", "███████|░░░░░", "████████████|"],
    ["ide", (g) => parseFloat(g.bar), 42, 58, 100],
    ["obsidian", (g) => Number(g.fill), 31.5, 43.5, 75],
    ["nixie", (g) => `${g.shown} ${g.fill}`, "42 42.0%", "58 58.0%", "100 100.0%"],
    ["notebook", (g) => g.left, "0.580", "0.580", "1.000"],
    ["tide", (g) => parseFloat(g.waterline), 42, 58, 100],
  ];
  for (const [theme, value, technical, plain, idlePlain] of cases) {
    await w.host.emit("theme", theme);
    await w.host.emit("wording", "technical");
    await usage(w, snapshot("claude", now, { session: meter(now, 42, 60, 300) }));
    const g = await read();
    assert.ok(g.className.startsWith("gauge "), g.className);
    const got = value(g);
    if (typeof technical === "number") assert.ok(Math.abs(got - technical) < 1e-9, `${theme} technical ${got}`);
    else assert.equal(got, technical, `${theme} technical`);
    await w.host.emit("wording", "plain");
    const p = value(await read());
    if (typeof plain === "number") assert.ok(Math.abs(p - plain) < 1e-9, `${theme} plain ${p}`);
    else assert.equal(p, plain, `${theme} plain`);
    await usage(w, snapshot("claude", now, { session: meter(now, 42, 60, 300, { active: false }) }));
    const idle = value(await read());
    if (typeof idlePlain === "number") assert.ok(Math.abs(idle - idlePlain) < 1e-9, `${theme} idle ${idle}`);
    else assert.equal(idle, idlePlain, `${theme} idle`);
  }
  await w.context.close();
});

test("the water is not shown on a pill whose status is not ok", async () => {
  const { w, now } = await open({ theme: "tide" });
  const waterShown = () =>
    w.page.evaluate(() => getComputedStyle(document.querySelector('.pill[data-provider="claude"] .tide-water')).display !== "none");
  await usage(w, snapshot("claude", now, { session: meter(now, 80, 60, 300) }));
  assert.equal(await waterShown(), true);
  await usage(w, snapshot("claude", now, { status: "stale", session: meter(now, 80, 60, 300) }));
  assert.equal(await waterShown(), false);
  await w.context.close();
});

test("a snapshot keeps the gauge elements; a theme change rebuilds them", async () => {
  const { w, now } = await open({ wording: "technical" });
  await usage(w, snapshot("claude", now, { session: meter(now, 42, 60, 300) }));
  await w.page.evaluate(() => {
    window.__firstLed = document.querySelector(".meter .gauge b");
  });
  await usage(w, snapshot("claude", now, { session: meter(now, 90, 60, 300) }));
  await w.clock.runFor(3000);
  assert.equal(await w.page.evaluate(() => document.querySelector(".meter .gauge b") === window.__firstLed), true);
  await w.host.emit("theme", "led-rack");
  assert.equal(await w.page.evaluate(() => document.querySelector(".meter .gauge b") === window.__firstLed), false);
  assert.equal(await w.page.evaluate(() => document.querySelector('.pill[data-provider="claude"] .meter').querySelectorAll(".gauge b").length), 16);
  await w.context.close();
});

// The tubes' digits as a string, a blank position as "_".
function tubeDigits() {
  const tubes = document.querySelectorAll('.pill[data-provider="claude"] .meter .tube');
  return [...tubes]
    .slice(0, 3)
    .map((t) => (t.classList.contains("blank") ? "_" : (t.querySelector("path.on")?.dataset.d ?? "?")))
    .join("");
}

test("nixie digits scramble in 38 ms frames and settle on the ninth", async () => {
  const { w, now } = await open({ theme: "nixie", wording: "technical" });
  // Random frames read as 9, so they differ from the final digits.
  await w.page.evaluate(() => {
    Math.random = () => 0.95;
  });
  await usage(w, snapshot("claude", now, { session: meter(now, 7, 60, 300) }));
  const frames = [await w.page.evaluate(tubeDigits)];
  for (let i = 1; i <= 10; i++) {
    await w.clock.runFor(38);
    frames.push(await w.page.evaluate(tubeDigits));
  }
  assert.deepEqual(frames, ["__7", "__9", "__9", "__9", "__9", "__9", "__9", "__9", "__9", "__7", "__7"]);

  // The same number again (the re-render, a new reading) does not animate.
  await w.page.evaluate(() => {
    window.__changes = 0;
    new MutationObserver((list) => (window.__changes += list.length)).observe(
      document.querySelector('.pill[data-provider="claude"] .nixie-bank'),
      { subtree: true, attributes: true },
    );
  });
  await usage(w, snapshot("claude", now, { session: meter(now, 7.2, 60, 300) }));
  await w.clock.runFor(2000);
  assert.equal(await w.page.evaluate(() => window.__changes), 0);
  assert.equal(await w.page.evaluate(tubeDigits), "__7");

  // A new number during a scramble starts over and ends on the new one.
  await usage(w, snapshot("claude", now, { session: meter(now, 42, 60, 300) }));
  await w.clock.runFor(38 * 4);
  await usage(w, snapshot("claude", now, { session: meter(now, 100, 60, 300) }));
  await w.clock.runFor(38 * 8);
  assert.equal(await w.page.evaluate(tubeDigits), "999");
  await w.clock.runFor(38);
  assert.equal(await w.page.evaluate(tubeDigits), "100");

  // A theme change and back builds fresh tubes, which scramble again.
  await w.host.emit("theme", "powerline-led");
  await w.host.emit("theme", "nixie");
  await w.clock.runFor(38);
  assert.equal(await w.page.evaluate(tubeDigits), "999");
  await w.context.close();
});

test("with reduced motion the nixie digits change without a scramble", async () => {
  const w0 = await openWidget(env, { host: { settings: { theme: "nixie" } }, beforeLoad: (page) => page.emulateMedia({ reducedMotion: "reduce" }) });
  const now = await pageNow(w0);
  await w0.page.evaluate(() => {
    Math.random = () => 0.95;
  });
  await usage(w0, snapshot("claude", now, { session: meter(now, 42, 60, 300) }));
  const frames = [];
  for (let i = 0; i < 4; i++) {
    frames.push(await w0.page.evaluate(tubeDigits));
    await w0.clock.runFor(38);
  }
  assert.deepEqual(frames, ["_42", "_42", "_42", "_42"]);
  await w0.context.close();
});

test("only a changed reading on a visible pill wakes the faded widget", async () => {
  const { w, now } = await open({ fade: true, provider_display: "both" }, (now) => [
    snapshot("claude", now, { session: meter(now, 10, 120, 300) }),
  ]);
  const faded = () => w.page.evaluate(() => document.body.classList.contains("faded"));
  await w.clock.runFor(6000);
  assert.equal(await faded(), true, "faded after the start-up wake");
  // The re-render and a reading that rounds to the same percent leave it faded.
  await usage(w, snapshot("claude", now, { session: meter(now, 10.2, 120, 300) }));
  await w.clock.runFor(2000);
  assert.equal(await faded(), true, "same signature");
  // An active window without a percent is not a hot reading.
  await usage(w, snapshot("codex", now, { session: meter(now, null, 120, 300) }));
  await w.clock.runFor(6000);
  assert.equal(await faded(), true, "null percent does not keep it awake");
  await usage(w, snapshot("claude", now, { session: meter(now, 11, 120, 300) }));
  assert.equal(await faded(), false, "a changed percent wakes");
  await w.clock.runFor(6000);
  assert.equal(await faded(), true);
  await usage(w, snapshot("claude", now, { status: "error", session: meter(now, 11, 120, 300) }));
  assert.equal(await faded(), false, "a changed status wakes");
  await w.context.close();
});
