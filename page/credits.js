// Reset credits and the freshness of a reading. Pure: the clock is an argument.

import { parseInstant } from "./text.js";

const HOUR = 3_600_000;
const DAY = 86_400_000;
// A reading older than this is not current enough to raise a reset alarm.
const CACHED_AFTER = 600_000;

// How soon a credit expires: {urgency, at}, `at` in ms when the expiry is known.
export function creditUrgency(credit, now = Date.now()) {
  if (!credit || credit.expiry_known === false) return { urgency: "unknown", at: null };
  if (credit.expires_at === null || credit.expires_at === undefined) return { urgency: "none", at: null };
  const at = parseInstant(credit.expires_at);
  if (at === null) return { urgency: "unknown", at: null };
  const d = at - now;
  if (d <= 0) return { urgency: "expired", at };
  if (d <= HOUR) return { urgency: "urgent", at };
  if (d <= DAY) return { urgency: "soon", at };
  return { urgency: "normal", at };
}

// Claude lists credits that have run out until its next reading; they are dropped here and
// taken off the count. Codex counts are the server's own and stay as they are.
export function pruneExpiredCredits(rc, provider, now = Date.now()) {
  if (!rc) return null;
  if (provider === "codex") return rc;
  if (!Array.isArray(rc.credits)) return rc;
  const kept = rc.credits.filter((c) => creditUrgency(c, now).urgency !== "expired");
  const dropped = rc.credits.length - kept.length;
  if (dropped === 0) return rc;
  const count = Number(rc.available_count) || 0;
  return { ...rc, available_count: Math.max(0, count - dropped), credits: kept };
}

// The credit that expires first among those due within a day: {urgency, at}, or null.
export function resetAlarm(rc, now = Date.now()) {
  if (!rc || !(Number(rc.available_count) > 0)) return null;
  let best = null;
  for (const credit of Array.isArray(rc.credits) ? rc.credits : []) {
    const u = creditUrgency(credit, now);
    if (u.urgency !== "soon" && u.urgency !== "urgent") continue;
    if (best === null || u.at < best.at) best = u;
  }
  return best;
}

// The reset alarm of a pill's tail for a snapshot (or null): a Claude reading that is not
// current raises none.
export function tailAlarm(s, now = Date.now()) {
  if (!s) return null;
  const credits = s.provider === "claude" && isCachedReading(s, now) ? null : pruneExpiredCredits(s.reset_credits ?? null, s.provider, now);
  return resetAlarm(credits, now);
}

// True when the reading is not current: no or a bad fetch time, a failed status, a Claude
// reading that carries a message, or older than ten minutes.
export function isCachedReading(s, now = Date.now()) {
  const fetched = parseInstant(s?.fetched_at);
  if (fetched === null) return true;
  if (s.status !== "ok") return true;
  if (s.provider === "claude" && typeof s.message === "string" && s.message !== "") return true;
  return now - fetched >= CACHED_AFTER;
}
