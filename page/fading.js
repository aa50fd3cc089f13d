// Idle fading: the wake periods and the body class "faded". The rule itself is fade.js's; this
// module gathers the page's state for it and keeps the wake period's end and its re-check timer.

import { state } from "./state.js";
import { cardIsOpen } from "./card.js";
import { tailAlarm } from "./credits.js";
import { shouldFade, WAKE_PERIOD_MS, WAKE_RECHECK_MS } from "./fade.js";
import { toggleClass } from "./dom.js";

// Wall-clock end of the current wake period; the first five seconds after load count as one.
let wakeUntil = Date.now() + WAKE_PERIOD_MS;
let wakeTimer = null;

function fadeRows(now) {
  return [...state.rows.values()].map((row) => ({
    visible: !row.pill.hidden,
    reading: row.snap ?? null,
    resetUrgent: tailAlarm(row.snap, now)?.urgency === "urgent",
  }));
}

// Sets the body class "faded" from the current state, once a theme is applied.
export function updateFade() {
  if (!state.currentTheme) return;
  const now = Date.now();
  const faded = shouldFade(
    {
      enabled: state.fadeEnabled,
      hovering: state.hovering,
      dragging: state.dragging,
      cardOpen: cardIsOpen(),
      wakeUntil,
      warnAt: state.currentTheme.warnAt,
      rows: fadeRows(now),
    },
    now,
  );
  toggleClass(document.body, "faded", faded);
}

// Starts a wake period: full opacity for five seconds, then a re-check just after it ends.
export function wake() {
  wakeUntil = Date.now() + WAKE_PERIOD_MS;
  clearTimeout(wakeTimer);
  wakeTimer = setTimeout(() => {
    wakeTimer = null;
    updateFade();
  }, WAKE_RECHECK_MS);
  updateFade();
}
