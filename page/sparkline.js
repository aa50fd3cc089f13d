// The card's sparkline: path strings for a trend's points over its window, drawn into a box of
// the given width and a fixed height. Pure; the card turns the result into SVG nodes.

import { parseInstant } from "./text.js";

export const SPARK_HEIGHT = 24;
const TOP = 2; // 100 % sits 2 px below the top edge, 0 % at 22 px
const SPAN = 20;

const num = (v) => v.toFixed(1);
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// Milliseconds of an RFC 3339 text, NaN when absent or unreadable.
const instant = (text) => parseInstant(text) ?? NaN;

const finite = (v) => typeof v === "number" && Number.isFinite(v);

// trend: the snapshot's trend object; width: CSS pixels. Answers null when there is nothing to
// draw: no points, no width, or a window without length (its x scale would divide by zero).
export function sparklinePaths(trend, width) {
  if (!trend || !Array.isArray(trend.points) || !finite(width) || width <= 0) return null;
  const t0 = instant(trend.window_start);
  const t1 = instant(trend.resets_at);
  if (!Number.isFinite(t0) || !Number.isFinite(t1) || !(t1 > t0)) return null;
  const x = (t) => clamp((t - t0) / (t1 - t0), 0, 1) * width;
  const y = (p) => TOP + (1 - clamp(p, 0, 100) / 100) * SPAN;

  // Points without a finite time or percent (written as null upstream) are left out.
  const pts = trend.points
    .filter((p) => Array.isArray(p) && finite(p[0]) && finite(p[1]))
    .map(([t, p]) => [num(x(t)), num(y(p))]);
  if (pts.length === 0) return null;

  const line = pts.map(([px, py], i) => `${i === 0 ? "M" : "L"}${px},${py}`).join("");
  const first = pts[0];
  const last = pts[pts.length - 1];
  const area = `${line}L${last[0]},${SPARK_HEIGHT}L${first[0]},${SPARK_HEIGHT}Z`;

  let proj = null;
  const fullAt = instant(trend.full_at);
  if (Number.isFinite(fullAt)) {
    proj = `M${last[0]},${last[1]}L${num(x(fullAt))},${num(y(100))}`;
  } else if (finite(trend.pct_at_reset)) {
    proj = `M${last[0]},${last[1]}L${num(width)},${num(y(trend.pct_at_reset))}`;
  }

  return {
    width,
    height: SPARK_HEIGHT,
    cap: { x1: 0, y1: num(TOP), x2: width, y2: num(TOP) },
    line,
    area,
    proj,
    dot: { cx: last[0], cy: last[1], r: 2 },
  };
}
