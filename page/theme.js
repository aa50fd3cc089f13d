// Applying a theme to the document.
import { state } from "./state.js";
import { findTheme, isPlainVoice, tokensOf } from "./themes.js";
import { rebuildGauges } from "./gauges.js";

// Writes every base token (overlaid by the theme's own) so nothing of the previous theme stays,
// then the body's layout, meter, theme and voice attributes.
export function applyThemeTokens(theme) {
  const style = document.documentElement.style;
  for (const [name, value] of Object.entries(tokensOf(theme))) style.setProperty(`--${name}`, value);
  const body = document.body.dataset;
  body.layout = theme.layout;
  body.meter = theme.meter;
  body.theme = theme.id;
  body.voice = theme.voice ?? "dev";
}

// Makes the theme current and styles the document and the gauges for it; the pills show it once
// their snapshots are applied again.
export function applyTheme(id) {
  state.currentTheme = findTheme(id);
  applyThemeTokens(state.currentTheme);
  document.body.dataset.voice = isPlainVoice(state.wordingMode, state.currentTheme) ? "plain" : "dev";
  rebuildGauges(state.currentTheme);
}
