// Pointer polling, drag start and the context menu. The host reports where the pointer is over
// the window and whether the left button is held anywhere on the desktop, which the page's own
// mouse events cannot tell; the page asks every 120 ms.

import { invoke, onFocusChanged } from "./bridge.js";
import { state } from "./state.js";
import { closeCard, enqueue, fitWindow, logPositionError, openCard, settle } from "./window.js";
import { cardIsOpen, hoverIntent, renderCard } from "./card.js";
import { updateFade, wake } from "./fading.js";

export const POLL_INTERVAL_MS = 120;
// Pointer travel, in screen pixels, that turns a press on a pill into a drag.
export const DRAG_THRESHOLD_PX = 4;

const HOVER_ERROR = "Could not update hover card";
const DRAG_ERROR = "Could not drag widget";

let pollBusy = false;
let menuOpen = false;
let cancelDragWatch = null;

const byId = (id) => document.getElementById(id);

export function containsPoint(element, point) {
  if (!element || !point) return false;
  const r = element.getBoundingClientRect();
  return point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom;
}

function endDragWatch() {
  if (cancelDragWatch) cancelDragWatch();
}

// The first row, claude before codex, whose pill is shown and holds the point.
function rowAt(point) {
  for (const row of state.rows.values()) {
    if (!row.pill.hidden && containsPoint(row.pill, point)) return row;
  }
  return null;
}

// The queued part of a poll: reads the pointer and answers the hover intent's decision.
async function pollTask() {
  let pointer = await invoke("widget_pointer_state");
  // The button went up where the page did not see it (outside the window).
  if (!pointer?.left_down) endDragWatch();
  if (state.dragging || (!pointer?.point && pointer?.left_down)) {
    state.hovering = false;
    hoverIntent.reset();
    updateFade();
    return cardIsOpen() ? "close" : null;
  }
  const row = rowAt(pointer.point);
  if (row && row !== state.hoveredRow) {
    state.hoveredRow = row;
    if (cardIsOpen()) {
      renderCard();
      await fitWindow();
      // The fit may have moved the content under the pointer.
      pointer = await invoke("widget_pointer_state");
    }
  }
  state.hovering = containsPoint(byId("app"), pointer?.point) && (row !== null || cardIsOpen());
  updateFade();
  return hoverIntent.sample(state.hovering, !!state.hoveredRow?.snap, cardIsOpen(), performance.now());
}

// One poll; ticks that come while a poll waits for its answers are skipped, not queued.
export async function pollPointer() {
  if (!state.ready || !state.currentTheme || pollBusy || menuOpen) return;
  pollBusy = true;
  try {
    const decision = await enqueue(pollTask);
    if (decision === "open") await openCard();
    else if (decision === "close") await closeCard();
  } catch (error) {
    hoverIntent.reset();
    console.error(HOVER_ERROR, error);
  } finally {
    pollBusy = false;
  }
}

// A primary-button press on a pill: watches the pointer until it travels far enough for a
// drag, or the button goes up.
export function watchForDrag(event) {
  if (event.button !== 0) return;
  endDragWatch();
  const pills = byId("pills").getBoundingClientRect();
  // Relative to the column of pills, not to the pressed pill: with the card closed the
  // column's corner is the corner of the window's content, which the host uses.
  const grab = { x: event.clientX - pills.left, y: event.clientY - pills.top };
  const startX = event.screenX;
  const startY = event.screenY;
  const onMove = (move) => {
    if ((move.buttons & 1) === 0) {
      endDragWatch();
      return;
    }
    if (Math.hypot(move.screenX - startX, move.screenY - startY) < DRAG_THRESHOLD_PX) return;
    endDragWatch();
    runDrag(grab);
  };
  const onUp = (up) => {
    if (up.button === 0) endDragWatch();
  };
  window.addEventListener("mousemove", onMove, true);
  window.addEventListener("mouseup", onUp, true);
  const cancel = () => {
    window.removeEventListener("mousemove", onMove, true);
    window.removeEventListener("mouseup", onUp, true);
    if (cancelDragWatch === cancel) cancelDragWatch = null;
  };
  cancelDragWatch = cancel;
}

// The host moves the window while the button stays down; the page closes the card first, so
// the column of pills is back at its place in the window's content, and settles afterwards.
export async function runDrag(grab) {
  if (state.dragging) return;
  state.dragging = true;
  hoverIntent.reset();
  updateFade();
  try {
    await closeCard();
    // The host holds the window by a point of its content, which begins at the clear frame
    // around the pills.
    const pills = byId("pills").getBoundingClientRect();
    await invoke("drag_widget", { grab: { x: grab.x + pills.left, y: grab.y + pills.top } });
  } catch (error) {
    console.error(DRAG_ERROR, error);
  } finally {
    state.dragging = false;
    try {
      await settle();
    } catch (error) {
      logPositionError(error);
    }
    pollPointer();
  }
}

// The host shows the native menu; nothing reopens the card behind it and the card stays closed
// until the pointer has been off the widget.
export async function onContextMenu(event) {
  event.preventDefault();
  if (menuOpen) return;
  menuOpen = true;
  hoverIntent.suppress();
  try {
    await closeCard();
    await invoke("show_context_menu");
  } catch {
    // A menu that could not be shown changes nothing; polling resumes below.
  } finally {
    menuOpen = false;
    pollPointer();
  }
}

// Installs the page's pointer listeners and the poll timer; called once at load, after the pills
// are built.
export function installPointer() {
  byId("pills").addEventListener("mousedown", (event) => {
    if (event.button === 0 && event.target.closest(".pill")) watchForDrag(event);
  });
  document.addEventListener("contextmenu", onContextMenu);
  let wasHidden = document.visibilityState === "hidden";
  document.addEventListener("visibilitychange", () => {
    const hidden = document.visibilityState === "hidden";
    if (wasHidden && !hidden) wake();
    wasHidden = hidden;
  });
  onFocusChanged(() => pollPointer()).catch(() => {});
  setInterval(pollPointer, POLL_INTERVAL_MS);
}
