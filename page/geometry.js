// Window geometry arithmetic, in physical pixels unless a name says otherwise. Pure: no DOM.

// Edge snap distance in logical pixels; multiplied by the monitor's scale before use.
export const SNAP_MARGIN = 16;

// The gap between the pills and the card, in CSS pixels (the stylesheet's #app gap).
export const CARD_GAP = 6;

// The clear frame around the #app box on every side, in CSS pixels: the window is this much
// larger than its content so the layouts' outer shadows fade out inside it rather than being
// cut at its edge (the deepest, the instrument pills', fades out 25 px below them). The host
// takes no pointer input in it, and every position the page reads, sets or saves is that of
// the content inside it. The stylesheet places #app at this offset.
export const FRAME_INSET = 32;

const contains = (m, p) =>
  p.x >= m.position.x && p.x < m.position.x + m.size.width && p.y >= m.position.y && p.y < m.position.y + m.size.height;

function distanceSquared(m, p) {
  const dx = Math.max(m.position.x - p.x, 0, p.x - (m.position.x + m.size.width));
  const dy = Math.max(m.position.y - p.y, 0, p.y - (m.position.y + m.size.height));
  return dx * dx + dy * dy;
}

// The first monitor containing the point (left and top edges inclusive, right and bottom
// exclusive), else the nearest one (the earlier wins a tie), else null.
export function monitorAt(point, monitors) {
  if (!Array.isArray(monitors) || monitors.length === 0) return null;
  const inside = monitors.find((m) => contains(m, point));
  if (inside) return inside;
  let best = monitors[0];
  let bestDistance = distanceSquared(best, point);
  for (const m of monitors.slice(1)) {
    const d = distanceSquared(m, point);
    if (d < bestDistance) {
      best = m;
      bestDistance = d;
    }
  }
  return best;
}

function clampAxis(value, low, span, size, margin) {
  const high = low + Math.max(0, span - size);
  let v = Math.min(Math.max(value, low), high);
  if (v - low < margin) v = low;
  else if (high - v < margin) v = high;
  return v;
}

// The top-left corner for a window of `size` at `position` kept inside `area`: clamped into
// the allowed range, then snapped to an end of it when closer than `margin` (physical). A
// window larger than the area is pinned to its left or top edge.
export function clampIntoArea(position, size, area, margin) {
  return {
    x: clampAxis(position.x, area.position.x, area.size.width, size.width, margin),
    y: clampAxis(position.y, area.position.y, area.size.height, size.height, margin),
  };
}

// The physical height the open card (with its gap) adds to the window: the two CSS heights
// rounded up, scaled and rounded each, then subtracted.
export function cardHeightPx(appHeight, pillsHeight, scale) {
  return Math.round(Math.ceil(appHeight) * scale) - Math.round(Math.ceil(pillsHeight) * scale);
}

// Where a card of `cardHeight` physical pixels opens around pills that start at `windowY` and
// are `pillsHeight` CSS pixels high: below them when it fits there, else above them when it
// fits there, else on the side with more room. `room` is the physical height free on the chosen
// side inside the work area, the most the card may take so the pills keep their place; null
// without a work area (then the card opens downward and is not limited).
export function cardPlacement(windowY, pillsHeight, scale, cardHeight, area) {
  if (!area) return { up: false, room: null };
  const below = area.position.y + area.size.height - (windowY + Math.ceil(pillsHeight) * scale);
  const above = windowY - area.position.y;
  if (cardHeight <= below) return { up: false, room: below };
  if (cardHeight <= above) return { up: true, room: above };
  const up = above > below;
  return { up, room: Math.max(0, up ? above : below) };
}

// The tallest card box, in CSS pixels, whose height with the gap above it fits in `room`
// physical pixels.
export function cardMaxHeight(room, scale) {
  return Math.max(0, Math.floor(room / scale) - CARD_GAP);
}

// The size key of a CSS box: its sides rounded up, joined by "x".
export function sizeKeyOf(width, height) {
  return `${Math.ceil(width)}x${Math.ceil(height)}`;
}

export const samePosition = (a, b) => !!a && !!b && a.x === b.x && a.y === b.y;
