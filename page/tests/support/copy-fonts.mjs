// Copies the page's font files from the installed npm font packages into fonts/.
import { copyFileSync, mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { fontFiles } from "./fonts.mjs";

const page = fileURLToPath(new URL("../../", import.meta.url));
mkdirSync(`${page}fonts`, { recursive: true });
for (const { pkg, file } of fontFiles) {
  copyFileSync(`${page}node_modules/${pkg}/files/${file}`, `${page}fonts/${file}`);
}
console.log(`copied ${fontFiles.length} font files`);
