// The idle-fading rule. Pure: the caller gathers the state and passes the wall-clock time.

import { isActiveWindow, meterPct } from "./levels.js";

export const WAKE_PERIOD_MS = 5000;
// The re-check runs a little after the wake period ends, so it never sees the period still open.
export const WAKE_RECHECK_MS = 5050;

// An active window at or above the warn threshold that has not reset yet keeps the widget
// awake. A window without a percent shows "--" and does not count.
function hotWindow(meter, warnAt, now) {
  const pct = meterPct(meter);
  return pct !== null && pct >= warnAt && isActiveWindow(meter, now);
}

function hotRow(row, warnAt, now) {
  if (!row.visible) return false;
  if (row.resetUrgent) return true;
  const reading = row.reading;
  if (!reading) return false;
  return hotWindow(reading.session, warnAt, now) || hotWindow(reading.weekly, warnAt, now);
}

// state: { enabled, hovering, dragging, cardOpen, wakeUntil, warnAt, rows: [{ visible, reading,
// resetUrgent }] }; now: wall-clock milliseconds.
export function shouldFade(state, now) {
  if (!state.enabled || state.hovering || state.dragging || state.cardOpen) return false;
  if (now < state.wakeUntil) return false;
  return !state.rows.some((row) => hotRow(row, state.warnAt, now));
}
