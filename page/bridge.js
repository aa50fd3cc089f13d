// The page's only way to the host: commands, event subscriptions and its own window's
// operations. No other module touches the transport.

const NOT_ALLOWED = "Command not allowed";

function transport() {
  return window.webkit?.messageHandlers?.vantor ?? null;
}

function errorText(error) {
  if (typeof error === "string") return error;
  if (error && typeof error.message === "string") return error.message;
  return String(error);
}

// Sends a command with its argument object. Resolves with the answer; rejects with the error
// text (a string). A command without arguments travels without an "args" member, which the
// host reads as none: the pointer poll sends one eight times a second.
export function invoke(cmd, args) {
  const channel = transport();
  if (!channel) return Promise.reject(NOT_ALLOWED);
  let sent;
  try {
    sent = channel.postMessage(args === undefined ? { cmd } : { cmd, args });
  } catch (error) {
    return Promise.reject(errorText(error));
  }
  return Promise.resolve(sent).then(
    (reply) => {
      // The desktop host answers with the envelope's JSON text, which keeps key order.
      let envelope = reply;
      if (typeof reply === "string") {
        try {
          envelope = JSON.parse(reply);
        } catch {
          throw "Malformed answer";
        }
      }
      if (envelope && typeof envelope === "object") {
        if ("ok" in envelope) return envelope.ok;
        if (typeof envelope.err === "string") throw envelope.err;
      }
      throw "Malformed answer";
    },
    (error) => {
      throw errorText(error);
    },
  );
}

// event name -> { handlers: Set, ready: Promise of the host's subscription }
const subscriptions = new Map();

// The host calls this with each event it delivers to this page; the payload is a value, never
// script text.
Object.defineProperty(window, "__vantorEmit", {
  value(name, payload) {
    const sub = subscriptions.get(name);
    if (!sub) return;
    for (const handler of [...sub.handlers]) {
      try {
        handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  },
  writable: false,
  configurable: false,
});

// Subscribes a handler to an event; the handler receives the payload. Resolves, once the host
// has the subscription, with a function that removes the handler again.
export async function listen(event, handler) {
  let sub = subscriptions.get(event);
  if (!sub) {
    const created = { handlers: new Set(), ready: null };
    created.ready = invoke("listen", { event }).catch((error) => {
      if (subscriptions.get(event) === created) subscriptions.delete(event);
      throw error;
    });
    subscriptions.set(event, created);
    sub = created;
  }
  sub.handlers.add(handler);
  try {
    await sub.ready;
  } catch (error) {
    sub.handlers.delete(handler);
    throw error;
  }
  let active = true;
  return async () => {
    if (!active) return;
    active = false;
    sub.handlers.delete(handler);
    if (sub.handlers.size === 0 && subscriptions.get(event) === sub) {
      subscriptions.delete(event);
      await invoke("unlisten", { event });
    }
  };
}

// The page's own window. Positions, sizes and monitors are physical pixels; setSize takes
// logical (CSS) pixels.
export const outerPosition = () => invoke("window_outer_position");
export const outerSize = () => invoke("window_outer_size");
export const setPosition = ({ x, y }) => invoke("window_set_position", { x, y });
export const setSize = ({ width, height }) => invoke("window_set_size", { width, height });
export const availableMonitors = () => invoke("window_available_monitors");
export const currentMonitor = () => invoke("window_current_monitor");
export const primaryMonitor = () => invoke("window_primary_monitor");
// Window events: the new outer position ({x, y}, physical) and whether the window has the focus.
export const onMoved = (handler) => listen("window-moved", handler);
export const onFocusChanged = (handler) => listen("window-focus", handler);
