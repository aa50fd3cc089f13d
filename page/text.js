// Texts and times shown on the pills and the hover card. Pure: no DOM, the clock is an
// argument (Unix milliseconds) that defaults to the page clock, and calendar questions use
// the local time zone.

const MINUTE = 60_000;
const DAY_MINUTES = 1440;
const WEEK_MINUTES = 10_080;
const WEEKDAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];

// Nearest integer, halves up (also for negative values: -0.5 gives 0).
export function roundHalfUp(x) {
  return Math.floor(x + 0.5);
}

export function clamp(x, lo, hi) {
  return Math.min(hi, Math.max(lo, x));
}

const RFC3339 =
  /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$/;

function daysInMonth(year, month) {
  const d = new Date(0);
  // setUTCFullYear, not Date.UTC: Date.UTC reads the years 0 to 99 as 1900 to 1999.
  d.setUTCFullYear(year, month, 0);
  return d.getUTCDate();
}

// RFC 3339 text -> Unix milliseconds (fractions below a millisecond cut off), or null when
// absent or not a date-time. Parsed by hand so that any number of fraction digits reads the
// same in every engine. A leap second (60) counts as the first instant of the next minute.
export function parseInstant(text) {
  if (typeof text !== "string") return null;
  const m = RFC3339.exec(text);
  if (!m) return null;
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map(Number);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return null;
  if (hour > 23 || minute > 59 || second > 60) return null;
  let offset = 0;
  if (!m[8]) {
    const oh = Number(m[10]);
    const om = Number(m[11]);
    if (oh > 23 || om > 59) return null;
    offset = (oh * 60 + om) * (m[9] === "-" ? -1 : 1);
  }
  const d = new Date(0);
  d.setUTCFullYear(year, month - 1, day);
  d.setUTCHours(hour, minute, second, m[7] ? Number(m[7].slice(0, 3).padEnd(3, "0")) : 0);
  return d.getTime() - offset * MINUTE;
}

// A time given as RFC 3339 text, milliseconds or a Date -> milliseconds or null.
export function toMillis(t) {
  if (t instanceof Date) t = t.getTime();
  if (typeof t === "number") return Number.isFinite(t) ? t : null;
  return parseInstant(t);
}

function pad2(n) {
  return String(n).padStart(2, "0");
}

// Time left until t, compact: "now", "7m", "4h05m", "2d3h"; "–" without a time.
export function countdownText(t, now = Date.now()) {
  const at = toMillis(t);
  if (at === null) return "–";
  const m = Math.max(0, roundHalfUp((at - now) / MINUTE));
  if (m === 0) return "now";
  if (m >= DAY_MINUTES) return `${Math.floor(m / DAY_MINUTES)}d${Math.floor((m % DAY_MINUTES) / 60)}h`;
  if (m >= 60) return `${Math.floor(m / 60)}h${pad2(m % 60)}m`;
  return `${m}m`;
}

// Time left until a credit expires, rounded up so it never reads as later than it is.
export function expiryCountdownText(instant, now = Date.now()) {
  const at = toMillis(instant);
  const d = at === null ? 0 : at - now;
  if (d <= 0) return "expired";
  if (d < MINUTE) return "less than 1m";
  const m = Math.ceil(d / MINUTE);
  if (m >= DAY_MINUTES) return `${Math.floor(m / DAY_MINUTES)}d ${Math.floor((m % DAY_MINUTES) / 60)}h`;
  if (m >= 60) return `${Math.floor(m / 60)}h ${pad2(m % 60)}m`;
  return `${m}m`;
}

// Local clock time: "3 pm", "3:05 pm", "12 am".
export function clockText(t) {
  const date = new Date(toMillis(t) ?? NaN);
  const hour = date.getHours();
  const minutes = date.getMinutes();
  const h12 = hour % 12 === 0 ? 12 : hour % 12;
  const mm = minutes === 0 ? "" : `:${pad2(minutes)}`;
  return `${h12}${mm} ${hour < 12 ? "am" : "pm"}`;
}

function sameLocalDate(a, b) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// When t comes, in words: "in 12 min", "at 3 pm", "tomorrow at 9 am", "on Friday".
export function friendlyTime(t, now = Date.now()) {
  const at = toMillis(t);
  if (at === null) return "soon";
  const m = roundHalfUp((at - now) / MINUTE);
  if (m <= 1) return "any minute now";
  if (m < 60) return `in ${m} min`;
  const then = new Date(at);
  const today = new Date(now);
  if (sameLocalDate(then, today)) return `at ${clockText(at)}`;
  // The next calendar day, not now + 24 h: across a daylight-saving change a day is 23 or 25 h.
  const tomorrow = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 1, 12);
  if (sameLocalDate(then, tomorrow)) return `tomorrow at ${clockText(at)}`;
  return `on ${WEEKDAYS[then.getDay()]}`;
}

// friendlyTime shortened for the tail: "Mon", "3 pm", "tomorrow 3 pm".
export function shortFriendlyTime(t, now = Date.now()) {
  const text = friendlyTime(t, now);
  if (text.startsWith("on ")) return text.slice(3, 6);
  if (text.startsWith("at ")) return text.slice(3);
  return text.replace(" at ", " ");
}

function upperFirst(text) {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

// A usage window in words: "This session", "This week", "30-day limit"; short form
// "Session", "Week", "30-day", "Long". kind is "session" or "weekly".
export function plainWindowName(minutes, kind, short = false) {
  const absent = minutes === null || minutes === undefined || minutes === 0;
  let name = null;
  if (minutes === WEEK_MINUTES || (absent && kind === "weekly")) name = "week";
  else if (absent || kind === "session") name = "session";
  if (name) return short ? upperFirst(name) : `This ${name}`;
  const days = minutes / DAY_MINUTES;
  if (Number.isInteger(days)) return short ? `${days}-day` : `${days}-day limit`;
  return short ? "Long" : "Longer limit";
}

// A usage window's length, compact: "5h", "wk", "30d", "90m"; fallback without a length.
export function technicalWindowLabel(meter, fallback) {
  const minutes = meter?.window_minutes;
  if (typeof minutes !== "number" || !Number.isFinite(minutes) || minutes === 0) return fallback;
  if (minutes === WEEK_MINUTES) return "wk";
  if (minutes % DAY_MINUTES === 0) return `${minutes / DAY_MINUTES}d`;
  if (minutes % 60 === 0) return `${minutes / 60}h`;
  return `${minutes}m`;
}

// What is left of a window, in words: "58% left", "none left", "all yours"; "--" without a
// percent.
export function plainLeftText(pct, active) {
  if (pct === null || pct === undefined || !Number.isFinite(pct)) return "--";
  if (!active) return "all yours";
  const left = 100 - roundHalfUp(clamp(pct, 0, 100));
  return left === 0 ? "none left" : `${left}% left`;
}

export function refillText(resetsAt, active, now = Date.now()) {
  return active ? `refills ${friendlyTime(resetsAt, now)}` : "fresh and ready";
}

export function providerLabel(id) {
  if (id === "claude") return "Claude";
  if (id === "codex") return "Codex";
  return id;
}

const PLAIN_STATUS = {
  stale: "sign-in needs refreshing",
  no_credentials: "not signed in yet",
  auth_rejected: "please sign in again",
  setup_required: "needs a little setup",
  plan_required: "needs a paid plan",
  not_installed: "not installed",
  error: "offline · trying again",
};

export function plainStatusText(status) {
  return Object.hasOwn(PLAIN_STATUS, status) ? PLAIN_STATUS[status] : "";
}

export function technicalStatusText(snapshot) {
  const id = snapshot?.provider;
  switch (snapshot?.status) {
    case "stale":
      return `stale · run ${id}`;
    case "no_credentials":
      return id === "claude" ? "no login · connect" : `no login · run ${id}`;
    case "auth_rejected":
      return "login rejected";
    case "setup_required":
      return "setup required · hover";
    case "plan_required":
      return "needs paid plan";
    case "not_installed":
      return "not installed";
    case "error":
      return "offline · retrying";
    default:
      return "";
  }
}

// For the rare place that builds markup from data; the pills themselves set data as text.
export function escapeHtml(text) {
  return String(text)
    .replaceAll("&", "&amp;")
    .replaceAll("<", "&lt;")
    .replaceAll(">", "&gt;")
    .replaceAll('"', "&quot;");
}
