// Arithmetic of the gauge drawings. Pure.

import { clamp, roundHalfUp } from "./text.js";

// The share a gauge shows: the part left in the plain voice, the part used otherwise.
export function shownShare(f, showLeft) {
  return showLeft ? 1 - f : f;
}

// LEDs or full blocks lit for share s of `cells`.
export function litCount(s, cells) {
  return clamp(roundHalfUp(s * cells), 0, cells);
}

export function blockTexts(s, cells) {
  const on = litCount(s, cells);
  return { on: "█".repeat(on), off: "░".repeat(cells - on) };
}

export function barWidth(s) {
  return `${s * 100}%`;
}

// Orbit arc length on a track of path length 100 whose visible arc is 75 (270 degrees).
export function orbitFill(s) {
  return String(s * 75);
}

// The pencil always shows what is left, whatever the voice.
export function pencilLeft(f) {
  return (1 - f).toFixed(3);
}

export function waterline(s) {
  return `${clamp(s, 0, 1) * 100}%`;
}

export function nixieFill(s) {
  return `${(s * 100).toFixed(1)}%`;
}

export function nixieNumber(s) {
  return roundHalfUp(s * 100);
}

// The three tube positions of n, right-aligned; an empty position is "".
export function nixieDigits(n) {
  const text = String(n).padStart(3, " ").slice(-3);
  return [...text].map((c) => (c === " " ? "" : c));
}
