// Stand-in for the app's side of the page bridge, installed before the page's scripts run
// (playwright init script). It answers window.webkit.messageHandlers.vantor.postMessage the
// way the app does: {ok: value} or {err: text}, for the twenty command names, and delivers
// events through window.__vantorEmit only for subscribed names. A fake window has a physical
// position, a logical content size (outer size = logical size times its monitor's scale) and
// moves in a desktop of monitors with work areas; every change of position, also one the page
// asked for, sends "window-moved" like the real window's configure events.
//
// Configuration: window.__fakeHostConfig (set by the test helper just before this script).
// Control from tests: window.__fakeHost (see tests/support/widget.mjs for the wrapper).
(() => {
  "use strict";
  const config = window.__fakeHostConfig || {};
  const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  const monitor = (name, x, y, width, height, scaleFactor = 1, workArea) => ({
    name,
    scaleFactor,
    position: { x, y },
    size: { width, height },
    workArea: workArea ?? { position: { x, y }, size: { width, height } },
  });

  const defaultSettings = {
    alerts: true,
    fade: true,
    hotkey: "CommandOrControl+Alt+M",
    theme: "powerline-led",
    provider_display: "auto",
    wording: "auto",
    claude_source: "auto",
    autostart_initialized: false,
  };

  const host = {
    monitors: copy(config.monitors) ?? [monitor("Virtual-1", 0, 0, 1280, 720, 1)],
    primary: config.primary ?? 0,
    // Outer position in physical pixels; content size in logical pixels.
    window: Object.assign({ x: 100, y: 100, width: 480, height: 58, visible: false }, copy(config.window)),
    saved: Object.assign({ position: null, reset: false }, copy(config.saved)),
    settings: Object.assign({}, defaultSettings, copy(config.settings)),
    snapshots: copy(config.snapshots) ?? [],
    pointer: Object.assign({ point: null, left_down: false }, copy(config.pointer)),
    // The window manager moving the window by {x, y} when it is resized (gravity), or null.
    resizeShift: copy(config.resizeShift) ?? null,
    calls: [],
    subscriptions: new Set(),
    registered: [],
    // cmd -> {text, times}: answer errors (times: how many more calls fail; Infinity = all).
    failures: {},
    // cmd -> milliseconds (on the page's clock) before the answer.
    delays: Object.assign({}, config.delays),
    holding: new Set(config.hold ?? []),
    pending: [],
    drags: [],
    menus: [],

    fail(cmd, text = `${cmd} failed`, times = Infinity) {
      this.failures[cmd] = { text, times };
    },
    hold(cmd) {
      this.holding.add(cmd);
    },
    // Answers the held calls of cmd (all when cmd is omitted); returns how many.
    release(cmd) {
      const ready = this.pending.filter((p) => cmd === undefined || p.cmd === cmd);
      this.pending = this.pending.filter((p) => !ready.includes(p));
      if (cmd === undefined) this.holding.clear();
      else this.holding.delete(cmd);
      for (const p of ready) p.finish();
      return ready.length;
    },
    emit(name, payload) {
      if (!this.subscriptions.has(name) || typeof window.__vantorEmit !== "function") return false;
      window.__vantorEmit(name, copy(payload));
      return true;
    },
    // A move by the user or the window manager.
    moveTo(x, y) {
      this.setPosition(x, y);
    },
    setPosition(x, y) {
      const changed = this.window.x !== x || this.window.y !== y;
      this.window.x = x;
      this.window.y = y;
      if (changed) {
        const at = { x, y };
        Promise.resolve().then(() => this.emit("window-moved", at));
      }
    },
    monitorOf() {
      // The monitor with the largest overlap, like the window system's query.
      const { x, y } = this.window;
      const size = this.outerSize();
      let best = null;
      let bestArea = 0;
      for (const m of this.monitors) {
        const w = Math.min(x + size.width, m.position.x + m.size.width) - Math.max(x, m.position.x);
        const h = Math.min(y + size.height, m.position.y + m.size.height) - Math.max(y, m.position.y);
        const area = w > 0 && h > 0 ? w * h : 0;
        if (area > bestArea) {
          best = m;
          bestArea = area;
        }
      }
      return best;
    },
    scale() {
      const { x, y } = this.window;
      const m =
        this.monitors.find(
          (m) => x >= m.position.x && x < m.position.x + m.size.width && y >= m.position.y && y < m.position.y + m.size.height,
        ) ?? this.monitors[0];
      return m ? m.scaleFactor : 1;
    },
    outerSize() {
      const s = this.scale();
      return { width: Math.round(this.window.width * s), height: Math.round(this.window.height * s) };
    },
    callsOf(cmd) {
      return this.calls.filter((c) => c.cmd === cmd);
    },
  };

  const intArg = (cmd, args, key) => {
    const v = args[key];
    if (v === undefined) throw `Invalid argument "${key}" for ${cmd}: missing`;
    if (!Number.isInteger(v)) throw `Invalid argument "${key}" for ${cmd}: expected an integer`;
    if (v < -2147483648 || v > 2147483647) throw `Invalid argument "${key}" for ${cmd}: out of range`;
    return v;
  };
  const sizeArg = (cmd, args, key) => {
    const v = args[key];
    if (v === undefined) throw `Invalid argument "${key}" for ${cmd}: missing`;
    if (typeof v !== "number" || !Number.isFinite(v) || v < 1 || v > 32767)
      throw `Invalid argument "${key}" for ${cmd}: out of range`;
    return v;
  };
  const eventArg = (cmd, args) => {
    const v = args.event;
    if (typeof v !== "string" || v === "") throw `Invalid argument "event" for ${cmd}: expected an event name`;
    return v;
  };

  const commands = {
    window_outer_position: () => ({ x: host.window.x, y: host.window.y }),
    window_outer_size: () => host.outerSize(),
    window_available_monitors: () => host.monitors,
    window_current_monitor: () => host.monitorOf(),
    window_primary_monitor: () => host.monitors[host.primary] ?? host.monitors[0] ?? null,
    window_set_position: (args, cmd) => {
      const x = intArg(cmd, args, "x");
      const y = intArg(cmd, args, "y");
      host.setPosition(x, y);
      return null;
    },
    window_set_size: (args, cmd) => {
      host.window.width = sizeArg(cmd, args, "width");
      host.window.height = sizeArg(cmd, args, "height");
      if (host.resizeShift) host.setPosition(host.window.x + host.resizeShift.x, host.window.y + host.resizeShift.y);
      return null;
    },
    listen: (args, cmd) => {
      host.subscriptions.add(eventArg(cmd, args));
      return null;
    },
    unlisten: (args, cmd) => {
      host.subscriptions.delete(eventArg(cmd, args));
      return null;
    },
    get_snapshots: () => host.snapshots,
    show_widget: () => {
      host.window.visible = true;
      return null;
    },
    get_settings: () => host.settings,
    get_widget_position: () => ({ position: host.saved.position, reset: host.saved.reset }),
    save_widget_position: (args, cmd) => {
      const p = args.position;
      if (!p || typeof p !== "object") throw `Invalid argument "position" for ${cmd}: missing`;
      host.saved.position = { x: intArg(cmd, p, "x"), y: intArg(cmd, p, "y") };
      return null;
    },
    widget_pointer_state: () => host.pointer,
    drag_widget: (args) => {
      host.drags.push(args.grab);
      return null;
    },
    refresh_now: () => null,
    reset_widget_position: () => {
      // Centred on the work area of the window's monitor, then shown.
      const m = host.monitorOf() ?? host.monitors[host.primary] ?? host.monitors[0];
      if (m) {
        const wa = m.workArea ?? { position: m.position, size: m.size };
        const size = host.outerSize();
        host.setPosition(
          wa.position.x + Math.floor((wa.size.width - size.width) / 2),
          wa.position.y + Math.floor((wa.size.height - size.height) / 2),
        );
      }
      host.saved.reset = false;
      host.window.visible = true;
      return null;
    },
    register_themes: (args) => {
      if (!Array.isArray(args.themes)) throw `Invalid argument "themes" for register_themes: missing`;
      if (typeof args.active !== "string") throw `Invalid argument "active" for register_themes: missing`;
      host.registered.push(copy(args));
      return null;
    },
    show_context_menu: () => {
      host.menus.push(Date.now());
      return null;
    },
  };

  function answer(cmd, args) {
    const failure = host.failures[cmd];
    if (failure && failure.times > 0) {
      failure.times -= 1;
      return { err: failure.text };
    }
    const body = Object.prototype.hasOwnProperty.call(commands, cmd) ? commands[cmd] : null;
    if (!body) return { err: "Command not allowed" };
    try {
      const value = body(args, cmd);
      return { ok: copy(value === undefined ? null : value) };
    } catch (error) {
      return { err: typeof error === "string" ? error : String(error) };
    }
  }

  function postMessage(message) {
    const cmd = message && typeof message.cmd === "string" ? message.cmd : "";
    const args = message && message.args && typeof message.args === "object" ? copy(message.args) : {};
    host.calls.push({ cmd, args, at: Date.now() });
    return new Promise((resolve) => {
      // The answer is computed when it is sent, so a held or delayed call sees the state then.
      const finish = () => resolve(answer(cmd, args));
      if (host.holding.has(cmd)) {
        host.pending.push({ cmd, finish });
      } else if (host.delays[cmd] > 0) {
        setTimeout(finish, host.delays[cmd]);
      } else {
        Promise.resolve().then(finish);
      }
    });
  }

  Object.defineProperty(window, "__fakeHost", { value: host, configurable: false, writable: false });
  window.webkit = { messageHandlers: { vantor: { postMessage } } };
})();
