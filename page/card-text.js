// Texts and formats of the hover card that do not depend on a voice: freshness, the reset
// clock, the extra-usage spend and credit expiry times. Pure; `now` is wall-clock milliseconds.

import { parseInstant } from "./text.js";

// Milliseconds of an RFC 3339 text, NaN when absent or unreadable.
const instant = (text) => parseInstant(text) ?? NaN;

// The card is rebuilt every second with the same few formats, and building a formatter loads
// and parses the locale's data each time: each format is built once per locale and options.
const formatters = new Map();
const MAX_FORMATTERS = 32;

export function formatter(Kind, locale, options) {
  const key = `${Kind.name}|${locale ?? ""}|${JSON.stringify(options)}`;
  let format = formatters.get(key);
  if (!format) {
    format = new Kind(locale, options);
    if (formatters.size >= MAX_FORMATTERS) formatters.clear();
    formatters.set(key, format);
  }
  return format;
}

// Plain voice freshness: "checked 3 min ago".
export function checkedAgoText(fetchedAt, now) {
  const t = instant(fetchedAt);
  if (!Number.isFinite(t)) return "not checked yet";
  const m = Math.floor(Math.max(0, now - t) / 60000);
  return m === 0 ? "checked just now" : `checked ${m} min ago`;
}

// Technical voice freshness: "42s ago", then whole minutes (also beyond an hour).
export function updatedAgoText(fetchedAt, now) {
  const t = instant(fetchedAt);
  if (!Number.isFinite(t)) return "never";
  const s = Math.max(0, Math.round((now - t) / 1000));
  // Minutes from the rounded seconds, so 59.6 s reads "1m ago" rather than "0m ago".
  return s < 60 ? `${s}s ago` : `${Math.floor(s / 60)}m ago`;
}

function sameLocalDate(a, b) {
  return (
    a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate()
  );
}

// "today 3:05 PM", "Fri 9:00 AM" in the user's locale; empty without a time.
export function resetClockText(resetsAt, now, locale = undefined) {
  const t = instant(resetsAt);
  if (!Number.isFinite(t)) return "";
  const at = new Date(t);
  const day = sameLocalDate(at, new Date(now))
    ? "today"
    : formatter(Intl.DateTimeFormat, locale, { weekday: "short" }).format(at);
  const time = formatter(Intl.DateTimeFormat, locale, { hour: "numeric", minute: "2-digit" }).format(at);
  return `${day} ${time}`;
}

const MAX_AMOUNT = Number.MAX_SAFE_INTEGER;

function amount(v) {
  return typeof v === "number" && Number.isFinite(v) && v >= 0 && v <= MAX_AMOUNT;
}

// The month's extra-usage spend as { used, limit } currency texts, or null when the spend is
// unusable (missing, negative or huge amounts, a currency that is not a three-letter code).
export function formatSpend(spend, locale = undefined) {
  if (!spend || typeof spend !== "object") return null;
  if (!amount(spend.used) || !amount(spend.limit)) return null;
  if (typeof spend.currency !== "string" || !/^[A-Za-z]{3}$/.test(spend.currency)) return null;
  let format;
  try {
    format = formatter(Intl.NumberFormat, locale, { style: "currency", currency: spend.currency.toUpperCase() });
  } catch {
    return null;
  }
  return { used: format.format(spend.used), limit: format.format(spend.limit) };
}

// A credit's expiry in local time for the card, and its machine form for `datetime`.
export function creditTimeText(at, locale = undefined) {
  return formatter(Intl.DateTimeFormat, locale, {
    year: "numeric",
    month: "short",
    day: "numeric",
    hour: "numeric",
    minute: "2-digit",
    timeZoneName: "short",
  }).format(new Date(at));
}

export function creditDateTime(at) {
  return new Date(at).toISOString();
}
