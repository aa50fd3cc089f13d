// Builds the hover card's content for one snapshot. Every text from the snapshot is set as a
// text node, never parsed as markup.

import {
  plainLeftText,
  plainWindowName,
  providerLabel,
  refillText,
  roundHalfUp,
  technicalWindowLabel,
} from "./text.js";
import { isActiveWindow, levelClass, meterPct } from "./levels.js";
import { isCachedReading } from "./credits.js";
import { sparklinePaths } from "./sparkline.js";
import { plainForecast, technicalForecast } from "./forecast.js";
import { checkedAgoText, formatSpend, resetClockText, updatedAgoText } from "./card-text.js";
import { resetCreditsSection } from "./reset-credits.js";

const SVG = "http://www.w3.org/2000/svg";
// The base card's horizontal padding and borders: the sparkline fills the rest of its width.
// Layouts with a wider padding pass their own inset (ctx.inset), so the sparkline still ends at
// the card's inner edge.
export const CARD_INSET = 26;

const nonEmpty = (v) => typeof v === "string" && v !== "";

function el(tag, className, ...children) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  node.append(...children.filter((c) => c !== null && c !== undefined && c !== ""));
  return node;
}

function svg(tag, attrs) {
  const node = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
  return node;
}

function accountNote(account) {
  const source = String(account.source ?? "");
  const line = account.scope_verified === false
    ? `${source} · identity incomplete; trends and alerts paused`
    : source;
  return el(
    "span",
    "account-note",
    el("strong", null, String(account.label ?? "")),
    nonEmpty(account.workspace) ? ` · ${account.workspace}` : null,
    el("span", null, line),
  );
}

function meterRow(label, meter, ctx) {
  if (!meter) return [];
  const active = isActiveWindow(meter, ctx.now);
  const pct = meterPct(meter);
  let num;
  let when;
  if (ctx.plain) {
    num = plainLeftText(pct, active);
    when = refillText(meter.resets_at ?? null, active, ctx.now);
  } else {
    num = !active ? "idle" : pct === null ? "--" : `${roundHalfUp(pct)}%`;
    when = active ? `resets ${resetClockText(meter.resets_at ?? null, ctx.now, ctx.locale)}` : "no active window";
  }
  return [el("span", "lab", String(label)), el("span", "num", num), el("span", "when", when)];
}

export function sparklineSvg(trend, width) {
  const p = sparklinePaths(trend, width);
  if (!p) return null;
  const root = svg("svg", { class: "spark", width: p.width, height: p.height, viewBox: `0 0 ${p.width} ${p.height}` });
  root.append(
    svg("line", { class: "cap", ...p.cap }),
    svg("path", { class: "area", d: p.area }),
    svg("path", { class: "line", d: p.line }),
  );
  if (p.proj) root.append(svg("path", { class: "proj", d: p.proj }));
  root.append(svg("circle", { class: "dot", ...p.dot }));
  return root;
}

function trendBlock(trend, meter, ctx) {
  if (!trend || !meter || !isActiveWindow(meter, ctx.now)) return null;
  const pct = meterPct(meter);
  const block = el("div", pct === null ? "trend" : `trend ${levelClass(pct, ctx.theme)}`);
  const spark = sparklineSvg(trend, ctx.width - (ctx.inset ?? CARD_INSET));
  if (spark) block.append(spark);
  const fc = ctx.plain ? plainForecast(trend, ctx.now) : technicalForecast(trend, ctx.now);
  block.append(el("span", fc.tone ? `fc ${fc.tone}` : "fc", fc.text));
  return block;
}

function resetSection(s, ctx) {
  const section = resetCreditsSection(s.reset_credits ?? null, isCachedReading(s, ctx.now), s.provider, ctx.now, ctx.locale);
  const node = el("section", section.cached ? "reset-credits is-cached" : "reset-credits");
  node.setAttribute("aria-label", section.label);
  node.append(el("div", "reset-heading", el("span", null, section.title), el("strong", null, section.count)));
  const notes = section.notes.map((text) => el("p", "reset-note", text));
  if (section.rows.length > 0) {
    const list = el("div", "reset-list");
    for (const row of section.rows) {
      const item = el(
        "div",
        `reset-credit reset-${row.urgency}`,
        el("span", "reset-credit-title", row.title),
        el("strong", null, row.status),
      );
      if (row.time) {
        const time = el("time", null, row.time.text);
        time.setAttribute("datetime", row.time.datetime);
        item.append(time);
      }
      list.append(item);
    }
    node.append(list);
  }
  node.append(...notes);
  return node;
}

function foot(s, ctx) {
  const node = el("span", "foot", el("strong", null, ctx.plain ? providerLabel(s.provider) : String(s.provider)), " · ");
  if (nonEmpty(s.message)) node.append(el("span", "msg", s.message));
  if (nonEmpty(s.plan)) node.append(`${s.plan} plan · `);
  node.append(ctx.plain ? checkedAgoText(s.fetched_at ?? null, ctx.now) : `updated ${updatedAgoText(s.fetched_at ?? null, ctx.now)}`);
  return node;
}

// s: a UsageSnapshot; ctx: { plain, theme (warnAt, critAt), width (the pills column, CSS px),
// inset (the card's horizontal padding and borders, CSS px; CARD_INSET when absent),
// now (wall-clock ms), locale }. Answers the nodes in the card's order.
export function cardContent(s, ctx) {
  const nodes = [];
  const add = (...n) => nodes.push(...n.flat().filter(Boolean));
  if (s.account) add(accountNote(s.account));
  if (s.provider === "codex") add(el("span", "usage-note", "Shared allowance with ChatGPT Work"));

  const sessionLabel = ctx.plain
    ? plainWindowName(s.session?.window_minutes ?? null, "session")
    : `Session (${technicalWindowLabel(s.session, "short")})`;
  add(meterRow(sessionLabel, s.session, ctx), trendBlock(s.session_trend, s.session, ctx));
  const weeklyLabel = ctx.plain
    ? plainWindowName(s.weekly?.window_minutes ?? null, "weekly")
    : `Long window (${technicalWindowLabel(s.weekly, "long")})`;
  add(meterRow(weeklyLabel, s.weekly, ctx), trendBlock(s.weekly_trend, s.weekly, ctx));

  const learning = [s.session_trend, s.weekly_trend].some((t) => t && (t.rate_per_hour ?? null) === null);
  if (!ctx.plain && learning) {
    add(el("span", "history-note", "Trends learn from this widget’s saved readings, including across restarts."));
  }

  for (const extra of Array.isArray(s.extra_meters) ? s.extra_meters : []) {
    if (extra) add(meterRow(String(extra.label ?? ""), extra, ctx));
  }

  const spend = formatSpend(s.spend ?? null, ctx.locale);
  if (spend) {
    add(
      el("span", "lab", ctx.plain ? "Extra usage" : "Extra"),
      el("span", "num", spend.used),
      el("span", "when", `of ${spend.limit} this month`),
    );
  }

  if ((s.provider === "claude" || s.provider === "codex") && s.fetched_at !== null && s.fetched_at !== undefined) {
    add(resetSection(s, ctx));
  }
  add(foot(s, ctx));
  return nodes;
}
