// The theme table and the base design tokens. Pure: no DOM.

// Every token is set as the custom property "--" + name; a theme overrides some of them.
export const baseTokens = Object.freeze({
  font: '"JetBrains Mono", "Cascadia Mono", Consolas, ui-monospace, monospace',
  "font-size": "12px",
  height: "26px",
  radius: "13px",
  chevron: "9px",
  fg: "#d6dbe4",
  dim: "#6c7585",
  ok: "#4ec98a",
  warn: "#e6b450",
  crit: "#f0616d",
  "head-bg": "#8f82ff",
  "head-fg": "#14112b",
  "head-weight": "700",
  "seg-bg": "#1d232d",
  "seg-tint": "10%",
  "tail-bg": "#12161d",
  "panel-bg": "#0f1218",
  "panel-border": "#262c37",
  "seg-gap": "12px",
  "sep-char": "none",
  sep: "#262c37",
  "label-transform": "none",
  "label-size": "inherit",
  "label-spacing": "normal",
  "led-off": "#0b0e13",
  "led-w": "3px",
  "led-h": "11px",
  "led-gap": "2px",
  glow: "4px",
  "block-off": "#2a313d",
  "bar-w": "90px",
  "bar-h": "4px",
  "bar-track": "#262c37",
  "card-bg": "#12161d",
  "card-border": "#262c37",
  "idle-opacity": "0.4",
});

const theme = (id, name, layout, meter, cells, warnAt, critAt, tokens = {}, extra = {}) =>
  Object.freeze({ id, name, layout, meter, cells, warnAt, critAt, ...extra, tokens: Object.freeze(tokens) });

const PLAIN = { voice: "plain", refillNotes: true };

// In menu order; the first is the default and the fallback.
export const themeTable = Object.freeze([
  theme("powerline-led", "Powerline LED", "powerline", "leds", 14, 60, 85),
  theme("led-rack", "LED Rack", "flat", "leds", 16, 60, 85, {
    height: "28px",
    radius: "3px",
    "panel-bg": "#0a0c10",
    "panel-border": "#1d222b",
    "head-fg": "#8f82ff",
    "label-transform": "uppercase",
    "label-size": "10px",
    "label-spacing": "0.08em",
    "led-off": "#1c222c",
    "led-w": "4px",
    "led-h": "12px",
  }),
  theme("terminal", "Terminal", "flat", "blocks", 12, 60, 85, {
    height: "28px",
    radius: "4px",
    "head-fg": "#6c7585",
    "head-weight": "400",
    "seg-gap": "10px",
    "sep-char": '"\u2502"',
  }),
  theme("ide", "IDE Status Bar", "flat", "bar", 0, 60, 85, {
    height: "28px",
    radius: "6px",
    "panel-bg": "#171b23",
    "head-fg": "#4ec98a",
    "seg-gap": "16px",
    "bar-w": "100px",
    "bar-h": "3px",
    glow: "0px",
  }),
  theme("obsidian", "Obsidian \u00b7 Orbital Instrument", "instrument", "orbit", 0, 60, 85, {
    height: "52px",
    radius: "16px",
    fg: "#e8edf5",
    dim: "#929fb5",
    ok: "#b8a5ff",
    warn: "#f6c477",
    crit: "#ff7d91",
    "head-fg": "#e8edf5",
    "font-size": "11px",
    "card-bg": "#10151f",
    "card-border": "#30394a",
    "idle-opacity": "0.65",
  }),
  theme("nixie", "Nixie \u00b7 IN-13 Bench Instrument", "nixie", "nixie", 0, 60, 85, {
    height: "50px",
    radius: "9px",
    "font-size": "11px",
    fg: "#e9e2d8",
    dim: "#8a8378",
    ok: "#ff7a2e",
    warn: "#ffd04a",
    crit: "#ff3d4f",
    "card-bg": "#121110",
    "card-border": "#2b2824",
    "idle-opacity": "0.55",
  }),
  theme(
    "notebook",
    "Notebook \u00b7 Pencil & Paper",
    "notebook",
    "pencil",
    0,
    60,
    85,
    {
      font: 'Georgia, "Iowan Old Style", "Palatino Linotype", serif',
      "font-size": "11px",
      height: "58px",
      radius: "7px",
      fg: "#3b342a",
      dim: "#8b806f",
      ok: "#2c5491",
      warn: "#b06a10",
      crit: "#c0392b",
      "card-bg": "#fffdf7",
      "card-border": "#e5dbc6",
      "idle-opacity": "0.7",
    },
    PLAIN,
  ),
  theme(
    "tide",
    "Tide \u00b7 Sea Glass",
    "tide",
    "water",
    0,
    75,
    90,
    {
      font: '"Segoe UI", "Helvetica Neue", Arial, sans-serif',
      "font-size": "12px",
      height: "76px",
      radius: "20px",
      fg: "#253f3c",
      dim: "#61746d",
      ok: "#267466",
      warn: "#976021",
      crit: "#b54d3d",
      "head-fg": "#253f3c",
      "card-bg": "#fcfcf5",
      "card-border": "#d4dfd3",
      "idle-opacity": "0.72",
    },
    PLAIN,
  ),
]);

// The theme with that id, else the first one; never fails.
export function findTheme(id) {
  return themeTable.find((t) => t.id === id) ?? themeTable[0];
}

// Every base token with the theme's overrides laid over it.
export function tokensOf(theme) {
  return { ...baseTokens, ...theme.tokens };
}

// Plain voice: wording "auto" follows the theme's voice; otherwise only "plain" is plain.
export function isPlainVoice(wordingMode, theme) {
  if (wordingMode === "auto") return theme?.voice === "plain";
  return wordingMode === "plain";
}

// What the host's theme menu is built from.
export function themeInfos() {
  return themeTable.map(({ id, name }) => ({ id, name }));
}
