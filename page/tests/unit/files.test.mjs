// The page's files as the app embeds them: fonts copied unchanged from their packages, every
// declared face backed by files, the lock file free of download addresses, the policy found.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync, existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { fontFiles } from "../support/fonts.mjs";
import { securityPolicy } from "../support/server.mjs";

const page = fileURLToPath(new URL("../../", import.meta.url));
const read = (p) => readFileSync(page + p);

test("font files are the packages' files, and all are used", () => {
  const copied = readdirSync(page + "fonts").sort();
  assert.deepEqual(copied, fontFiles.map((f) => f.file).sort());
  for (const { pkg, file } of fontFiles) {
    assert.ok(read(`fonts/${file}`).equals(read(`node_modules/${pkg}/files/${file}`)), `${file} differs; run npm run fonts`);
  }
});

test("every font face names WOFF2 and WOFF files that exist, never a data: URI", () => {
  const css = read("css/fonts.css").toString();
  const faces = css.match(/@font-face\s*\{[^}]*\}/g);
  assert.ok(faces.length >= 14);
  const used = new Set();
  for (const face of faces) {
    assert.doesNotMatch(face, /data:/);
    const urls = [...face.matchAll(/url\("([^"]+)"\) format\("([^"]+)"\)/g)];
    assert.deepEqual(urls.map((u) => u[2]), ["woff2", "woff"], face);
    for (const [, url] of urls) {
      assert.ok(existsSync(page + url.slice(1)), url);
      used.add(url.replace("/fonts/", ""));
    }
  }
  for (const { file } of fontFiles) assert.ok(used.has(file), `${file} unused`);
  for (const subset of ["latin", "latin-ext", "cyrillic", "cyrillic-ext", "greek", "vietnamese"]) {
    for (const weight of [400, 700]) assert.ok(used.has(`jetbrains-mono-${subset}-${weight}-normal.woff2`));
  }
});

test("the lock file records no download addresses", () => {
  const lock = read("package-lock.json").toString();
  assert.doesNotMatch(lock, /"resolved"/);
  assert.doesNotMatch(lock, /registry|npmjs|yarnpkg/i);
});

test("the browser tests' policy is the app's fourteen directives", () => {
  const directives = securityPolicy().split("; ");
  assert.equal(directives.length, 14);
  assert.ok(directives.includes("font-src 'self'"));
  assert.ok(directives.includes("script-src 'self'"));
});
