import { after, test } from "node:test";
import assert from "node:assert/strict";
import { openWidget, useBrowser } from "../support/widget.mjs";
import { HOUR, MIN, at, claudeSnapshot, codexSnapshot, utcEnglish } from "../support/snapshots.mjs";

const env = useBrowser();

// Renders the card for `snap` in the page through renderCard, as an open card of the hovered
// row, and returns its children as {cls, text}. Narrow no-break spaces of the locale's clock
// read as blanks. With `pillsWidth` the card takes the pills' width, as an opened card does.
async function renderFor(w, snap, wording = "technical", { pillsWidth = false } = {}) {
  return w.page.evaluate(
    async ([snap, wording, pillsWidth]) => {
      const { state } = await import("/state.js");
      const { renderCard } = await import("/card.js");
      state.wordingMode = wording;
      state.hoveredRow = { provider: snap.provider, snap };
      const card = document.getElementById("card");
      card.hidden = false;
      if (pillsWidth) card.style.width = `${document.getElementById("pills").getBoundingClientRect().width}px`;
      renderCard();
      return [...card.children].map((n) => ({
        cls: n.getAttribute("class"),
        text: n.textContent.replace(/\u202f/g, " "),
      }));
    },
    [snap, wording, pillsWidth],
  );
}

const cardHtml = (w) => w.page.evaluate(() => document.getElementById("card").innerHTML);

// One page for all cases: each renders its own snapshot into the card.
let w;
const widget = async () => (w ??= await openWidget(env, { beforeLoad: utcEnglish }));
after(() => w?.context.close());

test("technical Claude card: every section in order", async () => {
  await widget();
  const cells = await renderFor(w, claudeSnapshot());
  assert.deepEqual(cells, [
    { cls: "account-note", text: "ada@example.com · AnalyticalClaude Code login" },
    { cls: "lab", text: "Session (5h)" },
    { cls: "num", text: "42%" },
    { cls: "when", text: "resets today 10:40 AM" },
    { cls: "trend lvl-ok", text: "✓ on pace for ~78% at reset" },
    { cls: "lab", text: "Long window (wk)" },
    { cls: "num", text: "71%" },
    { cls: "when", text: "resets Thu 12:00 PM" },
    { cls: "trend lvl-warn", text: "⚠ 100% in ~2d1h · resets in 3d2h" },
    { cls: "lab", text: "Opus wk" },
    { cls: "num", text: "12%" },
    { cls: "when", text: "resets Thu 12:00 PM" },
    { cls: "lab", text: "Extra" },
    { cls: "num", text: "$12.34" },
    { cls: "when", text: "of $50.00 this month" },
    { cls: "reset-credits", text: "Limit resetsNot reportedClaude hasn’t reported saved limit resets for this connection." },
    { cls: "foot", text: "claude · max plan · updated 42s ago" },
  ]);
  const detail = await w.page.evaluate(() => {
    const card = document.getElementById("card");
    const spark = card.querySelector(".trend .spark");
    return {
      source: card.querySelector(".account-note > span").textContent,
      strong: card.querySelector(".account-note > strong").textContent,
      sparks: card.querySelectorAll(".trend > svg.spark").length,
      parts: [...spark.children].map((c) => c.getAttribute("class")),
      width: spark.getAttribute("width"),
      pills: document.getElementById("pills").getBoundingClientRect().width,
      fcClasses: [...card.querySelectorAll(".trend .fc")].map((f) => f.className),
      section: card.querySelector("section.reset-credits").getAttribute("aria-label"),
    };
  });
  assert.equal(detail.strong, "ada@example.com");
  assert.equal(detail.source, "Claude Code login");
  assert.equal(detail.sparks, 2);
  assert.deepEqual(detail.parts, ["cap", "area", "line", "proj", "dot"]);
  assert.equal(Number(detail.width), detail.pills - 26);
  assert.deepEqual(detail.fcClasses, ["fc ok", "fc warn"]);
  assert.equal(detail.section, "Claude limit resets");
  assert.doesNotMatch(await cardHtml(w), /NaN/);
});

test("technical Codex card: usage note, learning trend, history note", async () => {
  await widget();
  const snap = codexSnapshot();
  snap.session.window_minutes = null;
  snap.session_trend.window_start = snap.session_trend.resets_at; // a window without length
  const cells = await renderFor(w, snap);
  assert.deepEqual(
    cells.map((c) => c.text),
    [
      "ada@example.comCodex",
      "Shared allowance with ChatGPT Work",
      "Session (short)",
      "20%",
      "resets today 12:00 PM",
      "Learning trend · 10m of 15m recorded · ~5m left",
      "Long window (wk)",
      "35%",
      "resets Fri 10:00 AM",
      "Trends learn from this widget’s saved readings, including across restarts.",
      "Earned resetsNot reportedCodex hasn’t reported earned reset credits.",
      "codex · plus plan · updated 42s ago",
    ],
  );
  assert.equal(cells[1].cls, "usage-note");
  assert.equal(cells[9].cls, "history-note");
  // The zero-length window draws no sparkline at all, never a "NaN" path.
  assert.equal(await w.page.evaluate(() => document.querySelectorAll("#card .spark").length), 0);
  assert.doesNotMatch(await cardHtml(w), /NaN/);
  const labelled = await renderFor(w, codexSnapshot());
  assert.equal(labelled[2].text, "Session (5h)");
});

test("plain voice: window names, what is left, refill times and forecasts", async () => {
  await widget();
  const fourPm = new Date(Date.UTC(2026, 2, 2, 16, 0)).toISOString();
  const base = claudeSnapshot();
  base.session_trend.full_at = fourPm;
  const cells = await renderFor(w, base, "plain");
  assert.deepEqual(
    cells.slice(1, 9).map((c) => c.text),
    [
      "This session",
      "58% left",
      "refills in 40 min",
      "At this pace you may run out at 4 pm",
      "This week",
      "29% left",
      "refills on Thursday",
      "At this pace you may run out on Wednesday",
    ],
  );
  const classes = await w.page.evaluate(() => [...document.querySelectorAll("#card .fc")].map((f) => f.className));
  assert.deepEqual(classes, ["fc warn", "fc warn"]);
  assert.equal(cells[12].text, "Extra usage");
  assert.equal(cells.at(-1).text, "Claude · max plan · checked just now");

  const forecasts = [
    [97.2, "Cutting it close · nearly all used by the refill", "fc warn"],
    [60.4, "On track · about 40% left when it refills", "fc ok"],
  ];
  for (const [pctAtReset, text, cls] of forecasts) {
    const snap = claudeSnapshot();
    snap.session_trend.pct_at_reset = pctAtReset;
    await renderFor(w, snap, "plain");
    const fc = await w.page.evaluate(() => {
      const f = document.querySelector("#card .fc");
      return { text: f.textContent, cls: f.className };
    });
    assert.deepEqual(fc, { text, cls });
  }
});

test("reset credits: a cached Claude reading, Codex with missing details", async () => {
  await widget();
  const claude = claudeSnapshot({
    fetched_at: at(-12 * MIN),
    reset_credits: {
      available_count: 2,
      credits: [
        { title: "Spent", expires_at: at(-HOUR), expiry_known: true },
        { title: "Spare", expires_at: at(30 * HOUR), expiry_known: true },
      ],
    },
  });
  await renderFor(w, claude);
  const section = () =>
    w.page.evaluate(() => {
      const s = document.querySelector("#card section");
      return {
        cls: s.className,
        count: s.querySelector(".reset-heading strong").textContent,
        rows: [...s.querySelectorAll(".reset-credit")].map((r) => [r.className, r.textContent.replace(/\u202f/g, " ")]),
        times: [...s.querySelectorAll("time")].map((t) => t.getAttribute("datetime")),
        notes: [...s.querySelectorAll("p.reset-note")].map((p) => p.textContent),
        listFirst: s.children[1]?.className,
      };
    });
  let s = await section();
  assert.equal(s.cls, "reset-credits is-cached");
  assert.equal(s.count, "1 cached");
  assert.deepEqual(s.rows, [["reset-credit reset-normal", "SpareExpires in 1d 6hMar 3, 2026, 4:00 PM UTC"]]);
  assert.deepEqual(s.times, ["2026-03-03T16:00:01.000Z"]);
  assert.equal(s.listFirst, "reset-list");
  assert.equal(s.notes.at(-1), "Last successful reading · current availability couldn’t be checked.");

  await renderFor(
    w,
    codexSnapshot({
      reset_credits: {
        available_count: 3,
        credits: [
          { title: null, expires_at: at(20 * MIN), expiry_known: true },
          { title: "Weekly", expires_at: null, expiry_known: true },
        ],
      },
    }),
  );
  s = await section();
  assert.equal(s.cls, "reset-credits");
  assert.equal(s.count, "3 available");
  assert.deepEqual(
    s.rows.map(([cls, text]) => [cls, text.replace(/Mar.*$/, "")]),
    [
      ["reset-credit reset-urgent", "Rate-limit resetExpires in 20m"],
      ["reset-credit reset-none", "WeeklyDoes not expire"],
    ],
  );
  assert.deepEqual(s.notes, ["Use earned resets in Codex before they expire.", "Expiry details unavailable for 1 reset."]);

  // No fetch time: no section at all.
  const none = await renderFor(w, claudeSnapshot({ fetched_at: null }));
  assert.equal(none.some((c) => c.cls?.startsWith("reset-credits")), false);
});

test("spend: a lower-case code is formatted, an odd code or a negative amount gives no row", async () => {
  await widget();
  const spendRow = async (spend) => {
    const cells = await renderFor(w, claudeSnapshot({ spend }));
    const i = cells.findIndex((c) => c.text === "Extra");
    return i < 0 ? null : cells.slice(i, i + 3).map((c) => c.text);
  };
  assert.deepEqual(await spendRow({ used: 1234.5, limit: 2000, currency: "usd" }), ["Extra", "$1,234.50", "of $2,000.00 this month"]);
  assert.deepEqual(await spendRow({ used: 3, limit: 20, currency: "EUR" }), ["Extra", "€3.00", "of €20.00 this month"]);
  assert.equal(await spendRow({ used: 1, limit: 20, currency: "US$" }), null);
  assert.equal(await spendRow({ used: -1, limit: 20, currency: "USD" }), null);
  assert.equal(await spendRow(null), null);
});

test("an unverified account says that trends and alerts are paused", async () => {
  await widget();
  const cells = await renderFor(w, claudeSnapshot({ account: { label: "ada", workspace: "", source: "Claude web sign-in", scope_verified: false } }));
  assert.equal(cells[0].text, "adaClaude web sign-in · identity incomplete; trends and alerts paused");
});

test("markup characters in snapshot texts are shown as typed", async () => {
  await widget();
  const evil = `<img src=x onerror="alert(1)">&amp;"`;
  const snap = claudeSnapshot({
    account: { label: evil, workspace: `<b>ws</b>`, source: `<i>src</i>`, scope_verified: true },
    message: `<script>bad()</script>`,
    plan: `<u>pro</u>`,
    extra_meters: [{ label: `<em>Opus</em>`, ...claudeSnapshot().session }],
    fetched_at: at(-3 * MIN),
    reset_credits: { available_count: 1, credits: [{ title: `<a href="x">t</a>`, expires_at: null, expiry_known: true }] },
  });
  const cells = await renderFor(w, snap, "plain");
  const text = cells.map((c) => c.text).join("|");
  for (const typed of [evil, "<b>ws</b>", "<i>src</i>", "<script>bad()</script>", "<u>pro</u>", "<em>Opus</em>", `<a href="x">t</a>`]) {
    assert.ok(text.includes(typed), typed);
  }
  const found = await w.page.evaluate(() => document.querySelectorAll("#card img, #card b, #card i, #card script, #card u, #card em, #card a").length);
  assert.equal(found, 0);
  // The foot: provider, the message on its own line, then plan and freshness.
  assert.equal(cells.at(-1).text, "Claude · <script>bad()</script><u>pro</u> plan · checked 3 min ago");
  const msg = await w.page.evaluate(() => getComputedStyle(document.querySelector("#card .foot .msg")).display);
  assert.equal(msg, "block");
});

test("a scrolled list of reset credits keeps its place when the card is rebuilt", async () => {
  await widget();
  const credits = Array.from({ length: 12 }, (_, i) => ({ title: `Reset ${i + 1}`, expires_at: at((i + 2) * HOUR), expiry_known: true }));
  const snap = codexSnapshot({ reset_credits: { available_count: 12, credits } });
  await renderFor(w, snap);
  const scroll = await w.page.evaluate(() => {
    const list = document.querySelector("#card .reset-list");
    list.scrollTop = 80;
    return { top: list.scrollTop, height: list.clientHeight, full: list.scrollHeight };
  });
  assert.equal(scroll.height, 170, "the list is capped at 170 px");
  assert.equal(scroll.top, 80);
  await renderFor(w, snap);
  assert.equal(await w.page.evaluate(() => document.querySelector("#card .reset-list").scrollTop), 80);
});

test("in every theme and voice the card's content, sparklines included, stays inside the card", async () => {
  await widget();
  const { themeTable } = await import("../../themes.js");
  // Both pills carry readings, so the card takes their real width in each layout; the Claude
  // card has every section, a long account label and reset-credit rows.
  await w.host.emit("usage", codexSnapshot());
  const snap = claudeSnapshot({
    account: { label: "a.very.long.account.name@research.example.com", workspace: "Analytical Engines", source: "Claude Code login", scope_verified: false },
    message: "Usage could not be refreshed; showing the last good reading",
    reset_credits: {
      available_count: 2,
      credits: [
        { title: "A reset credit whose title runs on for quite a while", expires_at: at(20 * MIN), expiry_known: true },
        { title: "Spare", expires_at: at(30 * HOUR), expiry_known: true },
      ],
    },
  });
  await w.host.emit("usage", snap);
  const outside = [];
  for (const theme of themeTable) {
    await w.host.emit("theme", theme.id);
    for (const wording of ["technical", "plain"]) {
      await renderFor(w, snap, wording, { pillsWidth: true });
      const found = await w.page.evaluate(
        () => {
          const card = document.getElementById("card");
          const cs = getComputedStyle(card);
          const r = card.getBoundingClientRect();
          const left = r.left + parseFloat(cs.borderLeftWidth) + parseFloat(cs.paddingLeft);
          const right = r.right - parseFloat(cs.borderRightWidth) - parseFloat(cs.paddingRight);
          const bad = [];
          // Every element but the shapes inside a sparkline, whose box is the sparkline's.
          for (const n of card.querySelectorAll("*:not(svg *)")) {
            const b = n.getBoundingClientRect();
            if (b.width === 0) continue;
            if (b.left < left - 0.5 || b.right > right + 0.5) bad.push(`${n.className?.baseVal ?? n.className} ${b.left.toFixed(1)}..${b.right.toFixed(1)}`);
          }
          if (card.scrollWidth > card.clientWidth) bad.push(`scrollWidth ${card.scrollWidth} > ${card.clientWidth}`);
          const spark = card.querySelector(".spark");
          const fills = spark && Math.abs(spark.getBoundingClientRect().right - right) < 0.5;
          card.hidden = true;
          return { bad, left, right, sparks: card.querySelectorAll(".spark").length, fills };
        },
      );
      if (found.bad.length > 0) outside.push(`${theme.id}/${wording} (inner ${found.left}..${found.right}): ${found.bad.join(", ")}`);
      assert.equal(found.sparks, 2, `${theme.id}/${wording}: both sparklines drawn`);
      assert.ok(found.fills, `${theme.id}/${wording}: the sparkline reaches the card's inner right edge`);
    }
  }
  assert.deepEqual(outside, []);
});
