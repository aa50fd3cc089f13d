import { test } from "node:test";
import assert from "node:assert/strict";
import { baseTokens, findTheme, isPlainVoice, themeInfos, themeTable, tokensOf } from "../../themes.js";

test("the table: eight themes in menu order, 36 base tokens, overrides only of known tokens", () => {
  assert.deepEqual(themeInfos(), [
    { id: "powerline-led", name: "Powerline LED" },
    { id: "led-rack", name: "LED Rack" },
    { id: "terminal", name: "Terminal" },
    { id: "ide", name: "IDE Status Bar" },
    { id: "obsidian", name: "Obsidian \u00b7 Orbital Instrument" },
    { id: "nixie", name: "Nixie \u00b7 IN-13 Bench Instrument" },
    { id: "notebook", name: "Notebook \u00b7 Pencil & Paper" },
    { id: "tide", name: "Tide \u00b7 Sea Glass" },
  ]);
  assert.equal(Object.keys(baseTokens).length, 36);
  for (const theme of themeTable) {
    for (const name of Object.keys(theme.tokens)) assert.ok(name in baseTokens, `${theme.id}: ${name}`);
    assert.equal(Object.keys(tokensOf(theme)).length, 36);
  }
  assert.deepEqual(
    themeTable.map((t) => [t.layout, t.meter, t.cells, t.warnAt, t.critAt, t.voice ?? null, t.refillNotes ?? false]),
    [
      ["powerline", "leds", 14, 60, 85, null, false],
      ["flat", "leds", 16, 60, 85, null, false],
      ["flat", "blocks", 12, 60, 85, null, false],
      ["flat", "bar", 0, 60, 85, null, false],
      ["instrument", "orbit", 0, 60, 85, null, false],
      ["nixie", "nixie", 0, 60, 85, null, false],
      ["notebook", "pencil", 0, 60, 85, "plain", true],
      ["tide", "water", 0, 75, 90, "plain", true],
    ],
  );
  assert.equal(findTheme("terminal").tokens["sep-char"], '"\u2502"');
});

test("unknown, empty and missing ids give the first theme", () => {
  for (const id of ["", "Terminal", "theme:terminal", undefined, null, 7]) assert.equal(findTheme(id).id, "powerline-led");
});

test("the voice follows the wording, and the theme under auto", () => {
  const cases = [
    ["auto", "notebook", true],
    ["auto", "tide", true],
    ["auto", "ide", false],
    ["plain", "ide", true],
    ["technical", "notebook", false],
    ["shouting", "notebook", false],
  ];
  for (const [mode, id, plain] of cases) assert.equal(isPlainVoice(mode, findTheme(id)), plain, `${mode} ${id}`);
});
