// The page state that several modules share. One instance per page; modules read and write
// its fields directly.
export const state = {
  // The applied theme record (themes.js); null until the settings have arrived.
  currentTheme: null,
  // "plain", "technical" or "auto": the settings' wording.
  wordingMode: "auto",
  // "both", "claude", "codex" or "auto": the settings' provider display.
  displayMode: "auto",
  // The provider ids chosen the last time the display mode "auto" was evaluated.
  lastAutoChoice: [],
  // The pill rows by provider id, in the order claude, codex; filled when the pills are built.
  // Each row holds at least {provider, pill, snap} (snap: the last snapshot applied, or null).
  rows: new Map(),
  // The row under the pointer, or null.
  hoveredRow: null,
  // Start-up has placed the window; geometry reactions are live.
  ready: false,
  // A position reset was requested before or during start-up.
  resetPending: false,
  // A drag started by this page is running.
  dragging: false,
  // The pointer counts as over the widget.
  hovering: false,
  // The settings' fade as last received.
  fadeEnabled: true,
};
