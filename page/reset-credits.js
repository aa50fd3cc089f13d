// What the card's reset-credit section says: heading, count, rows and notes. Pure; the card
// turns it into elements. `now` is wall-clock milliseconds.

import { creditUrgency, pruneExpiredCredits } from "./credits.js";
import { expiryCountdownText } from "./text.js";
import { creditDateTime, creditTimeText, formatter } from "./card-text.js";

function statusText(u, now) {
  switch (u.urgency) {
    case "none":
      return "Does not expire";
    case "unknown":
      return "Expiry not reported";
    case "expired":
      return "Expired · awaiting update";
    default:
      return `Expires in ${expiryCountdownText(u.at, now)}`;
  }
}

function creditRow(credit, u, now, locale) {
  const title = typeof credit?.title === "string" && credit.title !== "" ? credit.title : "Rate-limit reset";
  return {
    urgency: u.urgency,
    title,
    status: statusText(u, now),
    time: u.at === null ? null : { datetime: creditDateTime(u.at), text: creditTimeText(u.at, locale) },
  };
}

// Earliest expiry first; credits without an instant after all others, in their given order.
function sortedRows(credits, now, locale) {
  return credits
    .map((credit, i) => ({ credit, i, u: creditUrgency(credit, now) }))
    .sort((a, b) => {
      if (a.u.at === null || b.u.at === null) {
        if (a.u.at === b.u.at) return a.i - b.i;
        return a.u.at === null ? 1 : -1;
      }
      return a.u.at - b.u.at || a.i - b.i;
    })
    .map(({ credit, u }) => creditRow(credit, u, now, locale));
}

// rc: the snapshot's reset_credits; cached: the reading is not current; provider: "claude" or
// "codex". Notes come after the rows, in order.
export function resetCreditsSection(rc, cached, provider, now = Date.now(), locale = undefined) {
  const claude = provider === "claude";
  const numbers = formatter(Intl.NumberFormat, locale, {});
  const pruned = pruneExpiredCredits(rc, provider, now);
  const sectionCached = claude && cached && pruned !== null;
  const section = {
    cached: sectionCached,
    label: claude ? "Claude limit resets" : "Earned reset credits",
    title: claude ? "Limit resets" : "Earned resets",
    count: "Not reported",
    rows: [],
    notes: [],
  };
  if (pruned === null) {
    section.notes.push(
      claude
        ? cached
          ? "No cached reset reading yet. Waiting for usage to refresh."
          : "Claude hasn’t reported saved limit resets for this connection."
        : "Codex hasn’t reported earned reset credits.",
    );
    return section;
  }

  const available = Math.max(0, Number(pruned.available_count) || 0);
  const listed = available > 0 && Array.isArray(pruned.credits) ? pruned.credits : [];
  section.rows = sortedRows(listed, now, locale);
  const anyExpired = section.rows.some((r) => r.urgency === "expired");
  const word = sectionCached ? "cached" : cached || anyExpired ? "last reported" : "available";
  section.count = `${numbers.format(available)} ${word}`;

  if (available === 0) {
    section.notes.push(
      sectionCached
        ? "No unexpired resets in the cached reading."
        : `No ${claude ? "saved limit" : "earned"} resets available.`,
    );
  } else {
    section.notes.push(
      claude
        ? "Use saved resets in Claude’s Settings → Usage. Vantor does not redeem them."
        : "Use earned resets in Codex before they expire.",
    );
  }
  const missing = Math.max(0, available - section.rows.length);
  if (missing > 0) {
    section.notes.push(`Expiry details unavailable for ${numbers.format(missing)} ${missing === 1 ? "reset" : "resets"}.`);
  }
  if (cached) {
    section.notes.push(
      claude
        ? "Last successful reading · current availability couldn’t be checked."
        : "Cached data · confirm current availability in Codex.",
    );
  }
  return section;
}
