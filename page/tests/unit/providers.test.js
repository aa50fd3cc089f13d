import { test } from "node:test";
import assert from "node:assert/strict";
import { chooseProviders } from "../../providers.js";

const rows = (claude, codex) => [
  { provider: "claude", status: claude },
  { provider: "codex", status: codex },
];

test("fixed modes ignore the statuses", () => {
  for (const [mode, want] of [
    ["claude", ["claude"]],
    ["codex", ["codex"]],
    ["both", ["claude", "codex"]],
  ]) {
    assert.deepEqual(chooseProviders(mode, rows("not_installed", "not_installed"), []), want, mode);
  }
});

test("automatic mode follows the worked sequence, remembering its last choice", () => {
  let previous = [];
  const steps = [
    [rows(null, null), ["claude", "codex"]],
    [rows("ok", "not_installed"), ["claude"]],
    [rows("no_credentials", "not_installed"), ["claude"]],
    [rows("ok", "no_credentials"), ["claude"]],
    [rows("no_credentials", "no_credentials"), ["claude"]],
    [rows("not_installed", "not_installed"), ["claude", "codex"]],
    [rows("ok", "setup_required"), ["claude"]],
    [rows("setup_required", "ok"), ["codex"]],
    // Codex was remembered; both now unavailable but installed.
    [rows("no_credentials", "setup_required"), ["codex"]],
  ];
  for (const [r, want] of steps) {
    const got = chooseProviders("auto", r, previous);
    assert.deepEqual(got, want, JSON.stringify(r));
    previous = got;
  }
});

test("automatic mode falls back to the installed, then to all", () => {
  // Nothing remembered: every installed provider.
  assert.deepEqual(chooseProviders("auto", rows("no_credentials", "setup_required"), []), ["claude", "codex"]);
  // Remembered but no longer installed does not count.
  assert.deepEqual(chooseProviders("auto", rows("no_credentials", "not_installed"), ["codex"]), ["claude"]);
  // An unknown mode behaves as automatic; statuses outside the list count as available.
  assert.deepEqual(chooseProviders("sideways", rows("error", "not_installed"), []), ["claude"]);
});
