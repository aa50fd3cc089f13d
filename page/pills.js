// The pills: one strip per provider, built once at load, and the rendering of a usage snapshot
// into it. Snapshot texts reach the DOM only as text nodes, never as markup. A rendering writes
// only what differs from what the pill already shows (dom.js).

import { tailAlarm } from "./credits.js";
import { setAttr, setChildren, setClass, setHidden, setText, toggleClass } from "./dom.js";
import { drawGauge } from "./gauges.js";
import { isActiveWindow, levelClass, meterPct } from "./levels.js";
import { chooseProviders, PROVIDERS } from "./providers.js";
import {
  clamp,
  countdownText,
  expiryCountdownText,
  friendlyTime,
  plainLeftText,
  plainStatusText,
  plainWindowName,
  providerLabel,
  refillText,
  roundHalfUp,
  shortFriendlyTime,
  technicalStatusText,
  technicalWindowLabel,
} from "./text.js";
import { isPlainVoice as plainVoiceOf } from "./themes.js";
import { state } from "./state.js";
import { closeCard, queueFit } from "./window.js";
import { renderCard } from "./card.js";
import { updateFade, wake } from "./fading.js";

const WINDOW_LABELS = {
  claude: { session: "5h", weekly: "wk" },
  codex: { session: "short", weekly: "long" },
};
const KINDS = ["session", "weekly"];
// The tail's classes beside "seg tail"; at most one of them at a time.
const TAIL_MARKS = ["warn", "reset-soon", "reset-urgent"];
const RERENDER_MS = 1000;
let rerenderTimer = null;

// The rows live in state.rows: provider id -> {provider, pill, head, tail, meters: {session,
// weekly}, snap}, claude first.
const rows = state.rows;

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function buildMeter(id, kind) {
  const meter = el("span", `seg meter ${kind}`);
  meter.append(el("span", "k", WINDOW_LABELS[id][kind]), el("span", "gauge"), el("span", "pct", "--"), el("span", "note"));
  return meter;
}

function buildPill(id) {
  const pill = el("div", "pill");
  pill.dataset.provider = id;
  pill.dataset.status = "connecting";
  pill.setAttribute("aria-label", `${id} usage`);
  const head = el("span", "seg head");
  const grip = el("span", "grip", "⠿");
  grip.setAttribute("aria-hidden", "true");
  head.append(grip, el("span", "provider-name", id));
  const meters = { session: buildMeter(id, "session"), weekly: buildMeter(id, "weekly") };
  const tail = el("span", "seg tail", "connecting…");
  pill.append(head, meters.session, meters.weekly, tail);
  return { provider: id, pill, head, tail, meters, snap: null };
}

// #app gets exactly the column of pills and the (hidden) hover card; the re-render starts.
export function buildPills(app = document.getElementById("app")) {
  const pills = el("div");
  pills.id = "pills";
  const card = el("div", "card");
  card.id = "card";
  card.hidden = true;
  for (const id of PROVIDERS) {
    const row = buildPill(id);
    rows.set(id, row);
    pills.append(row.pill);
  }
  app.replaceChildren(pills, card);
  startRerender();
}

// The once-a-second re-render, from load on; starting it twice keeps one timer.
export function startRerender() {
  if (rerenderTimer === null) rerenderTimer = setInterval(reapplyAll, RERENDER_MS);
}

export function isPlainVoice() {
  return plainVoiceOf(state.wordingMode, state.currentTheme);
}

// The powerline and flat layouts use the short window names.
function shortNames() {
  const layout = state.currentTheme?.layout;
  return layout === "powerline" || layout === "flat";
}

function roundedPct(m) {
  if (!m) return -1;
  const pct = meterPct(m);
  return pct === null ? null : roundHalfUp(pct);
}

// What, when it changes on a visible pill, wakes the widget from fading.
function wakeSignature(s) {
  return JSON.stringify([s.status, s.account ?? null, roundedPct(s.session), roundedPct(s.weekly), s.reset_credits ?? null]);
}

export function updateVisiblePills() {
  const list = PROVIDERS.map((id) => ({ provider: id, status: rows.get(id)?.snap?.status ?? null }));
  const chosen = chooseProviders(state.displayMode, list, state.lastAutoChoice);
  if (state.displayMode === "auto") state.lastAutoChoice = chosen;
  for (const [id, row] of rows) setHidden(row.pill, !chosen.includes(id));
  if (state.hoveredRow && state.hoveredRow.pill.hidden) {
    state.hoveredRow = null;
    closeCard().catch((error) => console.error("Could not update hover card", error));
  }
}

function windowLabel(id, kind, m) {
  if (isPlainVoice()) return plainWindowName(m?.window_minutes ?? null, kind, shortNames());
  return technicalWindowLabel(m, WINDOW_LABELS[id][kind]);
}

// Sets a number such as "58% left" with its unit in a smaller span.
function setNumber(node, text) {
  const split = /^(\d+%)( left)$/.exec(text);
  setChildren(node, split ? [split[1], el("span", "unit", split[2])] : [text]);
}

export function renderMeter(meter, m, stale) {
  const now = Date.now();
  const active = isActiveWindow(m, now);
  const pct = meterPct(m);
  // An active window without a percent has nothing to show: no colour, no fill.
  const reading = active && pct !== null;
  const f = reading ? clamp(pct, 0, 100) / 100 : 0;
  const classes = ["seg", "meter"];
  if (reading) classes.push(levelClass(pct, state.currentTheme));
  if (m && !active) classes.push("idle");
  if (stale) classes.push("stale");
  setClass(meter, classes.join(" "));

  const plain = isPlainVoice();
  const number = meter.querySelector(".pct");
  const note = meter.querySelector(".note");
  if (plain) {
    setNumber(number, plainLeftText(m ? pct : null, active));
    setText(note, m ? refillText(m.resets_at, active, now) : "");
  } else {
    setText(number, !m ? "--" : active ? (pct === null ? "--" : `${roundHalfUp(pct)}%`) : "idle");
    setText(note, "");
  }
  drawGauge(meter.querySelector(".gauge"), f, state.currentTheme, plain && Boolean(m) && pct !== null);
}

function forecastKind(s, now) {
  for (const kind of KINDS) {
    if (isActiveWindow(s[kind], now) && s[`${kind}_trend`]?.full_at) return kind;
  }
  return null;
}

function presentWindows(s) {
  return KINDS.filter((kind) => s[kind]);
}

// The tail's content (a text, or nodes) and its one extra class: "warn", "reset-soon",
// "reset-urgent" or none.
function tailContent(s, now) {
  const plain = isPlainVoice();
  if (s.status !== "ok") return { content: [plain ? plainStatusText(s.status) : technicalStatusText(s)], mark: "warn" };
  const alarm = tailAlarm(s, now);
  if (alarm) return { content: [`◷ reset expires in ${expiryCountdownText(alarm.at, now)}`], mark: `reset-${alarm.urgency}` };
  const kind = forecastKind(s, now);
  const mark = kind !== null ? "warn" : null;
  const windows = presentWindows(s);
  if (plain) {
    if (kind) {
      const m = s[kind];
      return { content: [`${plainWindowName(m.window_minutes ?? null, kind, shortNames())} may run out ${friendlyTime(s[`${kind}_trend`].full_at, now)}`], mark };
    }
    if (windows.length === 0) return { content: ["hover for details"], mark };
    if (state.currentTheme?.refillNotes) return { content: [], mark };
    const times = windows.map((k) => (isActiveWindow(s[k], now) ? shortFriendlyTime(s[k].resets_at, now) : "–"));
    return { content: [el("span", "verb", "refills "), times.join(" · ")], mark };
  }
  if (kind) {
    const label = technicalWindowLabel(s[kind], kind === "session" ? "short" : "long");
    return { content: [`⚠ ${label} full ~${countdownText(s[`${kind}_trend`].full_at, now)}`], mark };
  }
  if (windows.length === 0) {
    return { content: [Array.isArray(s.extra_meters) && s.extra_meters.length > 0 ? "model limits · hover" : "usage details · hover"], mark };
  }
  const times = windows.map((k) => (isActiveWindow(s[k], now) ? countdownText(s[k].resets_at, now) : "–"));
  return { content: [`↻ ${times.join(" · ")}`], mark };
}

export function renderTail(row) {
  const s = row.snap;
  if (!s) return;
  const { content, mark } = tailContent(s, Date.now());
  for (const name of TAIL_MARKS) toggleClass(row.tail, name, name === mark);
  setChildren(row.tail, content);
}

export function applySnapshot(s) {
  if (!applyRow(s)) return;
  afterApply();
}

// The pill's own part of applying a snapshot; false when no pill is the snapshot's.
function applyRow(s) {
  const row = rows.get(s?.provider);
  if (!row) return false;
  // Applying the stored snapshot again (the re-render, a theme change) has the same
  // signature, so only a changed reading wakes.
  if (!row.pill.hidden && row.snap && row.snap !== s && wakeSignature(row.snap) !== wakeSignature(s)) wake();
  row.snap = s;
  updateVisiblePills();
  const stale = s.status !== "ok";
  setText(row.head.querySelector(".provider-name"), isPlainVoice() ? providerLabel(s.provider) : s.provider);
  setAttr(row.pill, "data-status", s.status);

  const session = s.session ?? null;
  const weekly = s.weekly ?? null;
  const hideMissing = s.provider === "codex" && (s.status === "ok" || session !== null || weekly !== null);
  setHidden(row.meters.session, hideMissing && session === null);
  setHidden(row.meters.weekly, hideMissing && weekly === null);

  for (const kind of KINDS) {
    const meter = row.meters[kind];
    setText(meter.querySelector(".k"), windowLabel(s.provider, kind, s[kind] ?? null));
    renderMeter(meter, s[kind] ?? null, stale);
  }
  renderTail(row);
  return true;
}

// What depends on all the pills: the card, the fade and the window's size.
function afterApply() {
  renderCard();
  updateFade();
  queueFit();
}

// Every stored snapshot again, so countdowns and refill times stay current between readings.
// The card, the fade and the fit follow once, after the last pill: per pill they would build the
// card and queue a fit twice a second for one result.
export function reapplyAll() {
  let applied = false;
  for (const row of rows.values()) {
    if (row.snap && applyRow(row.snap)) applied = true;
  }
  if (applied) afterApply();
}
