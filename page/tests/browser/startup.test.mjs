import { test } from "node:test";
import assert from "node:assert/strict";
import { openWidget, useBrowser } from "../support/widget.mjs";

const env = useBrowser();

// Calls that other page parts may add around start-up without changing its order.
const notStartup = new Set(["widget_pointer_state", "listen:window-focus"]);
const sequence = async (host) => (await host.sequence()).filter((c) => !notStartup.has(c));

const SUBSCRIPTIONS = ["theme", "wording", "fade", "provider-display", "reset-position", "reveal-widget", "usage"].map(
  (e) => `listen:${e}`,
);
const CLAMP = ["window_outer_position", "window_available_monitors", "window_outer_position", "window_outer_size"];
// A fit whose clamp moves the window back inside the monitor.
const FIT_MOVED = ["window_outer_position", "window_set_size", "window_outer_position", ...CLAMP, "window_set_position", "window_outer_position"];
const SAVE = ["window_outer_position", "save_widget_position"];

test("first start: fitted where the system put it, clamped, saved, then shown", async () => {
  const w = await openWidget(env, { host: { window: { x: 1279, y: 719 } } });
  assert.deepEqual(await sequence(w.host), [
    "listen:window-moved",
    "get_widget_position",
    "get_settings",
    "register_themes",
    ...SUBSCRIPTIONS,
    "get_snapshots",
    ...FIT_MOVED,
    ...CLAMP,
    ...SAVE,
    "show_widget",
  ]);
  const s = await w.host.state();
  const box = await w.page.evaluate(() => {
    const r = document.getElementById("app").getBoundingClientRect();
    return { width: Math.ceil(r.width), height: Math.ceil(r.height) };
  });
  assert.deepEqual({ width: s.content.width, height: s.content.height }, box, "sized to the #app box and its frame");
  // 1280x720 monitor: the window is pulled back inside it.
  assert.deepEqual(s.saved.position, { x: 1280 - box.width, y: 720 - box.height });
  assert.deepEqual({ x: s.content.x, y: s.content.y }, s.saved.position);
  assert.equal(s.window.visible, true);
  assert.deepEqual(w.errors, []);
  assert.deepEqual(w.console.filter((c) => c.type === "error"), []);
  await w.context.close();
});
