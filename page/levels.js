// Level classes, the voice, and when a usage window counts as running. Pure.

import { parseInstant } from "./text.js";

// A window is running while it is active and its reset (if any) is still ahead, so a window
// whose reset passed since the reading counts as idle without a new reading.
export function isActiveWindow(m, now = Date.now()) {
  if (!m || m.active !== true) return false;
  if (m.resets_at === null || m.resets_at === undefined) return true;
  const at = parseInstant(m.resets_at);
  return at !== null && at > now;
}

// The meter's percent when it has one: an active window without a finite percent has no
// reading to show, colour or warn about.
export function meterPct(m) {
  const pct = m?.pct;
  return typeof pct === "number" && Number.isFinite(pct) ? pct : null;
}

// The unrounded percent is compared, so 59.6 is still below a threshold of 60.
export function levelClass(pct, theme) {
  if (pct >= theme.critAt) return "lvl-crit";
  if (pct >= theme.warnAt) return "lvl-warn";
  return "lvl-ok";
}
