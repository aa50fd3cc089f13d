import { test } from "node:test";
import assert from "node:assert/strict";
import { parseRfc3339 } from "../../time.js";

const base = Date.UTC(2026, 2, 2, 10, 0, 0);

test("RFC 3339 times with 0 to 9 fraction digits and offsets", () => {
  const cases = [
    ["2026-03-02T10:00:00Z", base],
    ["2026-03-02T10:00:00.5Z", base + 500],
    ["2026-03-02T10:00:00.123Z", base + 123],
    ["2026-03-02T10:00:00.123456Z", base + 123],
    ["2026-03-02T10:00:00.123999999Z", base + 123],
    ["2026-03-02T10:00:00.000000001Z", base],
    ["2026-03-02T12:30:00+02:30", base],
    ["2026-03-02T05:00:00-05:00", base],
    ["2026-03-02t10:00:00z", base],
    ["2024-02-29T00:00:00Z", Date.UTC(2024, 1, 29)],
    ["1970-01-01T00:00:00Z", 0],
  ];
  for (const [text, expected] of cases) assert.equal(parseRfc3339(text), expected, text);
});

test("anything else is not a time", () => {
  const bad = [
    "",
    "2026-03-02",
    "2026-03-02T10:00:00",
    "2026-03-02T10:00:00.Z",
    "2026-03-02T10:00:00.1234567890Z",
    "2026-13-02T10:00:00Z",
    "2025-02-29T10:00:00Z",
    "2026-03-02T24:00:00Z",
    "2026-03-02T10:60:00Z",
    "2026-03-02T10:00:00+24:00",
    " 2026-03-02T10:00:00Z",
    "2026-03-02T10:00:00Z ",
    null,
    1234,
  ];
  for (const text of bad) assert.equal(parseRfc3339(text), null, String(text));
});
