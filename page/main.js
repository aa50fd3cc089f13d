// Start-up of the widget page. The window is created hidden; the page places and sizes it,
// then shows it.
import { invoke, listen, onMoved } from "./bridge.js";
import { isKnownProvider } from "./providers.js";
import { state } from "./state.js";
import { themeInfos } from "./themes.js";
import { applyTheme } from "./theme.js";
import { applySnapshot, buildPills, reapplyAll, updateVisiblePills } from "./pills.js";
import { installPointer } from "./pointer.js";
import { updateFade, wake } from "./fading.js";
import {
  clampWindow,
  enqueue,
  fitWindow,
  logPositionError,
  moveWindow,
  onWindowMoved,
  queueFit,
  resetPosition,
  savePosition,
  settle,
} from "./window.js";

// A theme or wording change: the document restyled, every stored snapshot rendered in it, the
// window fitted to the result.
function restyle(id) {
  applyTheme(id);
  reapplyAll();
  queueFit();
}

// The program's events, subscribed in this order, each once the previous one is in place.
const eventReactions = [
  ["theme", (id) => restyle(id)],
  [
    "wording",
    (mode) => {
      state.wordingMode = mode;
      restyle(state.currentTheme?.id);
    },
  ],
  [
    "fade",
    (enabled) => {
      state.fadeEnabled = enabled;
      updateFade();
    },
  ],
  [
    "provider-display",
    (mode) => {
      state.displayMode = mode;
      updateVisiblePills();
      wake();
      queueFit();
    },
  ],
  [
    "reset-position",
    () => {
      state.resetPending = true;
      if (state.ready) resetPosition().catch(logPositionError);
    },
  ],
  [
    "reveal-widget",
    () => {
      wake();
      settle().catch(logPositionError);
    },
  ],
  [
    "usage",
    (snapshot) => {
      if (isKnownProvider(snapshot?.provider)) applySnapshot(snapshot);
    },
  ],
];

// Runs the start-up in its fixed order. A failure other than of the two position steps ends it
// quietly: the page never becomes ready and the host shows the window on a toggle.
export async function startWidget() {
  buildPills();
  installPointer();
  onMoved(onWindowMoved).catch(() => {});

  let startPosition = null;
  try {
    const placement = await invoke("get_widget_position");
    startPosition = placement?.position ?? null;
    state.resetPending = placement?.reset === true;
  } catch (error) {
    logPositionError(error);
  }

  try {
    const settings = await invoke("get_settings");
    state.wordingMode = settings.wording;
    restyle(settings.theme);
    state.fadeEnabled = settings.fade;
    state.displayMode = settings.provider_display;
    updateVisiblePills();
    wake();

    await invoke("register_themes", { themes: themeInfos(), active: state.currentTheme.id });

    for (const [event, reaction] of eventReactions) await listen(event, reaction);

    const snapshots = await invoke("get_snapshots");
    for (const snapshot of Array.isArray(snapshots) ? snapshots : []) {
      // One that came by "usage" since the subscription is newer.
      if (isKnownProvider(snapshot?.provider) && !state.rows.get(snapshot.provider)?.snap) applySnapshot(snapshot);
    }

    void document.getElementById("app").offsetHeight;
    await document.fonts.ready;

    await enqueue(async () => {
      // A pending reset replaces the saved place: the host has already centred and shown the
      // window, so moving it there first would only make it jump away and back.
      const place = state.resetPending ? null : startPosition;
      if (place) await moveWindow(place.x, place.y);
      await fitWindow();
      if (place) await moveWindow(place.x, place.y);
      if (state.resetPending) {
        await invoke("reset_widget_position");
        state.resetPending = false;
      }
      await clampWindow(0);
      try {
        await savePosition();
      } catch (error) {
        logPositionError(error);
      }
      state.ready = true;
      // A reset asked for while this task ran, after its check, would otherwise be lost.
      if (state.resetPending) resetPosition().catch(logPositionError);
    });

    await invoke("show_widget");
  } catch {
    // Ends start-up; see above.
  }
}

startWidget();
