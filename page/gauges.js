// The gauges inside the meters: markup per kind (rebuilt only on a theme change) and the
// drawing of a share into it (classes, texts and custom properties only). Nothing here touches
// the DOM at load, so node can import the markup.

import {
  barWidth,
  blockTexts,
  litCount,
  nixieDigits,
  nixieFill,
  nixieNumber,
  orbitFill,
  pencilLeft,
  shownShare,
  waterline,
} from "./gauge-math.js";
import { setClass, setStyle, setText, toggleClass } from "./dom.js";

export const GAUGE_KINDS = ["leds", "blocks", "bar", "orbit", "nixie", "pencil", "water"];

// Kinds the page does not know are drawn as the orbit.
export function gaugeKind(theme) {
  return GAUGE_KINDS.includes(theme?.meter) ? theme.meter : "orbit";
}

function trim(n) {
  return String(Number(n.toFixed(3)));
}

// A 270-degree scale from lower left over the top to lower right, major ticks at the ends and
// in the middle.
function orbitTicks() {
  let lines = "";
  for (let i = 0; i <= 22; i++) {
    const y2 = i === 0 || i === 11 || i === 22 ? "4" : "2.5";
    lines += `<line x1="20" y1="1" x2="20" y2="${y2}" transform="rotate(${trim(225 + (i * 270) / 22)} 20 20)"></line>`;
  }
  return `<g class="orbit-ticks">${lines}</g>`;
}

const ORBIT_MARKUP =
  `<svg class="orbit" viewBox="0 0 40 40" width="40" height="40" overflow="visible" aria-hidden="true">` +
  orbitTicks() +
  `<circle class="orbit-track" cx="20" cy="20" r="14.5" pathLength="100" transform="rotate(135 20 20)"></circle>` +
  `<circle class="orbit-fill" cx="20" cy="20" r="14.5" pathLength="100" transform="rotate(135 20 20)"></circle>` +
  `<path class="orbit-reticle" d="M17 20h6M20 17v6"></path>` +
  `<circle class="orbit-point" cx="20" cy="20" r="1.5"></circle>` +
  `</svg>`;

export const NIXIE_PATHS = {
  0: "M6 2.2C9.2 2.2 10 5.5 10 9S9.2 15.8 6 15.8 2 12.5 2 9 2.8 2.2 6 2.2Z",
  1: "M4.1 4.1 6 2.2V15.8",
  2: "M2.4 5C2.6 3 4 2.2 6 2.2c2.2 0 3.6 1.4 3.6 3.2 0 2.2-1.8 3.6-4 5.6l-3.4 4.8h7.6",
  3: "M2.6 3.4C3.4 2.6 4.6 2.2 6 2.2c2.2 0 3.4 1.3 3.4 3 0 2-1.6 3.2-4 3.2 2.8 0 4.4 1.5 4.4 3.8s-1.6 3.6-3.8 3.6c-1.6 0-3-.6-3.8-1.6",
  4: "M8 15.8V2.2L2 11.8h8.2",
  5: "M9.4 2.2H3.2l-.6 6C3.4 7.4 4.6 7 6 7c2.4 0 3.8 1.8 3.8 4.4S8.2 15.8 5.8 15.8c-1.6 0-2.8-.6-3.6-1.6",
  6: "M8.8 2.8C8 2.4 7 2.2 6.2 2.2c-2.8 0-4 3.4-4 7.4s1.4 6.2 3.8 6.2 3.8-1.8 3.8-4.2-1.4-4-3.7-4c-1.9 0-3.3 1.2-3.8 2.8",
  7: "M2.2 2.2h7.6l-5 13.6",
  8: "M6 8.4C3.9 8.4 2.6 7.2 2.6 5.3S4 2.2 6 2.2s3.4 1.2 3.4 3.1S8.1 8.4 6 8.4c-2.4 0-3.8 1.4-3.8 3.7s1.6 3.7 3.8 3.7 3.8-1.4 3.8-3.7S8.4 8.4 6 8.4Z",
  9: "M3.2 15.2c.8.4 1.8.6 2.6.6 2.8 0 4-3.4 4-7.4S8.4 2.2 6 2.2 2.2 4 2.2 6.4s1.4 4 3.7 4c1.9 0 3.3-1.2 3.8-2.8",
};

// Stacking order of the digits inside a tube.
export const NIXIE_STACK = [3, 8, 9, 4, 0, 5, 7, 2, 6, 1];

const TUBE_MARKUP =
  `<span class="tube"><svg viewBox="0 0 12 18" aria-hidden="true">` +
  NIXIE_STACK.map((d) => `<path data-d="${d}" d="${NIXIE_PATHS[d]}"></path>`).join("") +
  `</svg></span>`;

const NIXIE_MARKUP =
  `<span class="nixie-bank">${TUBE_MARKUP.repeat(3)}<span class="nixie-unit" aria-hidden="true">%</span></span>` +
  `<span class="in13" aria-hidden="true"><span class="in13-column"></span><span class="in13-spot"></span></span>` +
  `<span class="in13-scale" aria-hidden="true"></span>`;

const PENCIL_MARKUP =
  `<span class="pencil-ghost" aria-hidden="true"></span>` +
  `<span class="pencil" aria-hidden="true"><span class="eraser"></span><span class="ferrule"></span>` +
  `<span class="wood"></span><span class="tip"></span></span>`;

const WATER_MARKUP =
  `<span class="tide-glass" aria-hidden="true"><span class="tide-water"></span><span class="tide-reflection"></span></span>` +
  `<span class="tide-base" aria-hidden="true"></span>`;

// The gauge's inner markup for the theme's meter kind. Static: it never holds snapshot data.
export function gaugeMarkup(theme) {
  switch (gaugeKind(theme)) {
    case "leds":
      return "<b></b>".repeat(Math.max(0, Math.trunc(theme.cells) || 0));
    case "blocks":
      return `<span class="on"></span><span class="off"></span>`;
    case "bar":
      return "<i></i>";
    case "nixie":
      return NIXIE_MARKUP;
    case "pencil":
      return PENCIL_MARKUP;
    case "water":
      return WATER_MARKUP;
    default:
      return ORBIT_MARKUP;
  }
}

// Running digit scrambles, one per nixie gauge.
const scrambles = new Map();
export const SCRAMBLE_TICK_MS = 38;
const SCRAMBLE_FRAMES = 8;

function cancelScramble(g) {
  const timer = scrambles.get(g);
  if (timer !== undefined) {
    clearInterval(timer);
    scrambles.delete(g);
  }
}

// New markup for every gauge of the page; called on a theme change, never on a snapshot.
export function rebuildGauges(theme, root = document) {
  const kind = gaugeKind(theme);
  const markup = gaugeMarkup(theme);
  for (const g of root.querySelectorAll(".meter .gauge")) {
    cancelScramble(g);
    setClass(g, `gauge ${kind}`);
    setStyle(g, "--fill", null);
    setStyle(g, "--left", null);
    setStyle(g, "--waterline", null);
    g.innerHTML = markup;
  }
}

// Draws the used share f (0 to 1) into gauge g; showLeft draws the part left instead.
export function drawGauge(g, f, theme, showLeft) {
  const s = shownShare(f, showLeft);
  switch (gaugeKind(theme)) {
    case "leds": {
      const leds = g.querySelectorAll("b");
      const lit = litCount(s, leds.length);
      leds.forEach((b, i) => toggleClass(b, "on", i < lit));
      break;
    }
    case "blocks": {
      const texts = blockTexts(s, Math.max(0, Math.trunc(theme.cells) || 0));
      const on = g.querySelector(".on");
      const off = g.querySelector(".off");
      if (on) setText(on, texts.on);
      if (off) setText(off, texts.off);
      break;
    }
    case "bar": {
      const fill = g.querySelector("i");
      if (fill) setStyle(fill, "width", barWidth(s));
      break;
    }
    case "nixie":
      drawNixie(g, s);
      break;
    case "pencil":
      setStyle(g, "--left", pencilLeft(f));
      break;
    case "water":
      setStyle(g, "--waterline", waterline(s));
      break;
    default:
      setStyle(g, "--fill", orbitFill(s));
  }
}

function showDigits(tubes, digits) {
  tubes.forEach((tube, i) => {
    const digit = digits[i] ?? "";
    toggleClass(tube, "blank", digit === "");
    for (const path of tube.querySelectorAll("path")) {
      toggleClass(path, "on", path.dataset.d === digit);
    }
  });
}

function prefersReducedMotion() {
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}

// The tubes show the rounded share in percent; a changed number rolls through eight random
// frames first. An unchanged number is left alone, so the per-second re-render never animates.
export function drawNixie(g, s) {
  setStyle(g, "--fill", nixieFill(s));
  const bank = g.querySelector(".nixie-bank");
  if (!bank) return;
  const n = nixieNumber(s);
  if (bank.dataset.shown === String(n)) return;
  bank.dataset.shown = String(n);
  const digits = nixieDigits(n);
  const tubes = [...bank.querySelectorAll(".tube")];
  showDigits(tubes, digits);
  cancelScramble(g);
  if (prefersReducedMotion()) return;
  let tick = 0;
  const timer = setInterval(() => {
    tick += 1;
    if (tick > SCRAMBLE_FRAMES) {
      cancelScramble(g);
      showDigits(tubes, digits);
      return;
    }
    showDigits(
      tubes,
      digits.map((d) => (d === "" ? "" : String(Math.floor(Math.random() * 10)))),
    );
  }, SCRAMBLE_TICK_MS);
  scrambles.set(g, timer);
}
