// RFC 3339 date-times as the program writes them ("2026-03-02T10:00:00.123456Z") and with
// offsets, to Unix milliseconds. Pure: no DOM.

const PATTERN =
  /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$/;

function daysInMonth(year, month) {
  return new Date(Date.UTC(year, month, 0)).getUTCDate();
}

// Unix milliseconds (fractions below a millisecond are cut off), or null when the text is not
// an RFC 3339 date-time.
export function parseRfc3339(text) {
  if (typeof text !== "string") return null;
  const m = PATTERN.exec(text);
  if (!m) return null;
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map(Number);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return null;
  // 60 is a leap second; it counts as the first instant of the next minute.
  if (hour > 23 || minute > 59 || second > 60) return null;
  const millis = m[7] ? Number(m[7].padEnd(3, "0").slice(0, 3)) : 0;
  let offset = 0;
  if (!m[8]) {
    const oh = Number(m[10]);
    const om = Number(m[11]);
    if (oh > 23 || om > 59) return null;
    offset = (oh * 60 + om) * (m[9] === "-" ? -1 : 1);
  }
  return Date.UTC(year, month - 1, day, hour, minute, second, millis) - offset * 60000;
}
