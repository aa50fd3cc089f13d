// The page's own window: every geometry step runs through one serial queue, so two geometry
// sequences never interleave while their commands are answered.
import * as bridge from "./bridge.js";
import { state } from "./state.js";
import {
  FRAME_INSET,
  SNAP_MARGIN,
  cardHeightPx,
  cardMaxHeight,
  cardPlacement,
  clampIntoArea,
  monitorAt,
  samePosition,
  sizeKeyOf,
} from "./geometry.js";
import { cardIsOpen, hideCard, renderCard, resetHoverIntent, showCard } from "./card.js";
import { wake } from "./fading.js";
import { setStyle } from "./dom.js";

// Moves within this time after the page's own move or resize are not settled yet.
export const OWN_MOVE_GUARD_MS = 300;
// A burst of moves settles this long after its last event...
export const SETTLE_DELAY_MS = 250;
// ...or at the latest this long after its first.
export const SETTLE_CAP_MS = 1000;

const POSITION_ERROR = "Could not save widget position; the last saved placement is retained";

// Geometry state; exported for tests and the pointer module, written only here.
export const geometry = {
  sizeKey: "",
  ownMoveUntil: 0,
  lastOwnPosition: null,
  preCardPosition: null,
  cardShift: 0,
  cardGeneration: 0,
};

let settleTimer = null;
let settleCapTimer = null;
let tail = Promise.resolve();

const now = () => performance.now();
const el = (id) => document.getElementById(id);
const box = (element) => element.getBoundingClientRect();

// The window is the content (the #app box) inside a clear frame of FRAME_INSET CSS pixels.
// Every position and size below is the content's, so the pills sit, snap and are saved exactly
// where a frameless window would put them; only these four touch the window's own numbers.
const framePx = () => Math.round(FRAME_INSET * (window.devicePixelRatio || 1));
const fromWindow = (p) => ({ x: p.x + framePx(), y: p.y + framePx() });

async function contentPosition() {
  return fromWindow(await bridge.outerPosition());
}

async function contentSize() {
  const size = await bridge.outerSize();
  return { width: size.width - 2 * framePx(), height: size.height - 2 * framePx() };
}

function placeContent({ x, y }) {
  return bridge.setPosition({ x: x - framePx(), y: y - framePx() });
}

function sizeContent({ width, height }) {
  return bridge.setSize({ width: width + 2 * FRAME_INSET, height: height + 2 * FRAME_INSET });
}

export function logPositionError(error) {
  console.error(POSITION_ERROR, error);
}

// Appends a task to the queue; it starts once every earlier task has finished, whatever their
// outcome. Returns the task's own completion; the chain itself never breaks.
export function enqueue(task) {
  const run = tail.then(() => task());
  tail = run.catch(() => {});
  return run;
}

// A fit of the window to its content, when the page is ready and no drag runs. Called after
// every rendering; a failed fit leaves the size key, so the next one tries again.
export function queueFit() {
  const run = enqueue(async () => {
    if (state.ready && !state.dragging) await fitWindow();
  });
  run.catch(() => {});
  return run;
}

export async function moveWindow(x, y) {
  const position = { x: Math.round(x), y: Math.round(y) };
  geometry.ownMoveUntil = now() + OWN_MOVE_GUARD_MS;
  geometry.lastOwnPosition = position;
  await placeContent(position);
}

// The work area (else the whole rectangle) and scale of the monitor the window is on: the one
// at the pre-card position while the card is open, else at the outer position; null without
// any monitor.
export async function monitorArea() {
  const reference = geometry.preCardPosition ?? (await contentPosition());
  let monitor = monitorAt(reference, await bridge.availableMonitors());
  if (!monitor) monitor = await bridge.currentMonitor();
  if (!monitor) monitor = await bridge.primaryMonitor();
  if (!monitor) return null;
  const area = monitor.workArea ?? { position: monitor.position, size: monitor.size };
  return { area, scale: monitor.scaleFactor > 0 ? monitor.scaleFactor : 1 };
}

// Keeps the window inside its monitor's work area, snapping to edges closer than `margin`
// logical pixels.
export async function clampWindow(margin) {
  const area = await monitorArea();
  if (!area) return;
  const position = await contentPosition();
  const size = await contentSize();
  const next = clampIntoArea(position, size, area.area, margin * area.scale);
  if (!samePosition(next, position)) await moveWindow(next.x, next.y);
}

// Sizes the window to the #app box. Runs inside a queued task.
export async function fitWindow() {
  const app = el("app");
  const pills = el("pills");
  const card = el("card");
  const open = cardIsOpen();
  if (open) setStyle(card, "width", `${box(pills).width}px`);
  if (open && app.classList.contains("up")) {
    const area = await monitorArea();
    const height = cardHeightPx(box(app).height, box(pills).height, area ? area.scale : 1);
    if (height !== geometry.cardShift) {
      // The pills keep their place on screen while the card above them grows or shrinks.
      const position = await contentPosition();
      await moveWindow(position.x, position.y + geometry.cardShift - height);
      geometry.cardShift = height;
    }
  }
  const measured = box(app);
  const key = sizeKeyOf(measured.width, measured.height);
  if (key === geometry.sizeKey) return;
  const before = await contentPosition();
  geometry.ownMoveUntil = now() + OWN_MOVE_GUARD_MS;
  await sizeContent({ width: Math.ceil(measured.width), height: Math.ceil(measured.height) });
  // The window manager may move a window it resizes; its top-left corner stays where it was.
  const after = await contentPosition();
  if (!samePosition(before, after)) await moveWindow(before.x, before.y);
  geometry.sizeKey = key;
  await clampWindow(0);
  geometry.lastOwnPosition = await contentPosition();
}

// Saves the pills-only position; nothing while the card is open or a drag runs.
export async function savePosition() {
  if (cardIsOpen() || state.dragging) return;
  const position = await contentPosition();
  await bridge.invoke("save_widget_position", { position: { x: position.x, y: position.y } });
  geometry.lastOwnPosition = { x: position.x, y: position.y };
}

export function cancelSettleTimers() {
  clearTimeout(settleTimer);
  clearTimeout(settleCapTimer);
  settleTimer = null;
  settleCapTimer = null;
}

// Fit, edge snap and save, once the window has come to rest.
export function settle() {
  return enqueue(async () => {
    if (!state.ready || state.dragging || cardIsOpen()) return;
    cancelSettleTimers();
    await fitWindow();
    await clampWindow(SNAP_MARGIN);
    await savePosition();
  });
}

function settleTimerFired() {
  cancelSettleTimers();
  enqueue(async () => !samePosition(await contentPosition(), geometry.lastOwnPosition))
    .then((moved) => (moved ? settle() : undefined))
    .catch(logPositionError);
}

// A move of the window reported by the window system (its outer position); the page's own moves
// come back here too.
export function onWindowMoved(outer) {
  if (!state.ready || state.dragging || cardIsOpen()) return;
  const position = fromWindow(outer);
  if (samePosition(position, geometry.lastOwnPosition)) return;
  geometry.lastOwnPosition = null;
  clearTimeout(settleTimer);
  settleTimer = setTimeout(settleTimerFired, Math.max(SETTLE_DELAY_MS, geometry.ownMoveUntil - now()));
  if (settleCapTimer === null) settleCapTimer = setTimeout(settleTimerFired, SETTLE_CAP_MS);
}

// Caps the open card so that, with the gap above it, it takes at most `room` physical pixels,
// never less than `least` CSS pixels; its content scrolls within. Returns the card height it
// then adds to the window.
function capCard(room, scale, least) {
  const card = el("card");
  const height = () => cardHeightPx(box(el("app")).height, box(el("pills")).height, scale);
  // Rounding up fractional boxes may add a pixel; the loop takes it off again.
  for (let limit = Math.max(cardMaxHeight(room, scale), Math.ceil(least)); ; limit -= 1) {
    card.style.maxHeight = `${limit}px`;
    const h = height();
    if (h <= room || limit <= Math.ceil(least)) return h;
  }
}

// Opens the card for the hovered row: below the pills when it fits there, else above them when
// it fits there, else on the side with more room, cut to that room and scrolling. The pills
// keep their place on screen. An opening queued before a close or a reset lapses.
export function openCard() {
  const generation = geometry.cardGeneration;
  const lapsed = () => state.dragging || !state.hovering || generation !== geometry.cardGeneration;
  return enqueue(async () => {
    if (cardIsOpen() || !state.hoveredRow?.snap || lapsed()) return;
    const area = await monitorArea();
    const position = await contentPosition();
    if (lapsed()) return;
    cancelSettleTimers();
    geometry.preCardPosition = position;
    const app = el("app");
    const pills = el("pills");
    const card = el("card");
    showCard();
    card.style.width = `${box(pills).width}px`;
    card.style.maxHeight = "";
    renderCard();
    const scale = area ? area.scale : 1;
    let height = cardHeightPx(box(app).height, box(pills).height, scale);
    const { up, room } = cardPlacement(position.y, box(pills).height, scale, height, area?.area);
    app.classList.toggle("up", up);
    // A card that fits keeps its height; the cap stops a later, taller rendering (a reading,
    // the other pill) from pushing the pills away.
    if (room !== null) height = capCard(room, scale, height <= room ? box(card).height : 0);
    if (up) {
      geometry.cardShift = height;
      await moveWindow(position.x, position.y - height);
    }
    await fitWindow();
  });
}

// Closes the card and puts the window back where it was before the card opened.
export function closeCard() {
  geometry.cardGeneration += 1;
  return enqueue(async () => {
    hideCard();
    const back = geometry.preCardPosition;
    geometry.preCardPosition = null;
    geometry.cardShift = 0;
    await fitWindow();
    if (back && !samePosition(back, await contentPosition())) await moveWindow(back.x, back.y);
    await clampWindow(0);
  });
}

// A position reset once the page is ready: the host centres and shows the window.
export function resetPosition() {
  cancelSettleTimers();
  geometry.cardGeneration += 1;
  resetHoverIntent();
  return enqueue(async () => {
    hideCard();
    geometry.cardShift = 0;
    geometry.preCardPosition = null;
    state.hoveredRow = null;
    await fitWindow();
    await bridge.invoke("reset_widget_position");
    state.resetPending = false;
    await clampWindow(0);
    geometry.lastOwnPosition = await contentPosition();
    await savePosition();
    wake();
  });
}
