// The page's font files: which files of the npm font packages are copied into fonts/.
// `npm run fonts` copies them; a unit test checks the copies and the faces that use them.
export const fontFiles = [];

const add = (pkg, name) => {
  for (const ext of ["woff2", "woff"]) fontFiles.push({ pkg, file: `${name}.${ext}` });
};

for (const weight of [400, 700]) {
  for (const subset of ["latin", "latin-ext", "cyrillic", "cyrillic-ext", "greek", "vietnamese"]) {
    add("@fontsource/jetbrains-mono", `jetbrains-mono-${subset}-${weight}-normal`);
  }
}
for (const weight of [500, 700]) add("@fontsource/caveat", `caveat-latin-${weight}-normal`);
// Open stand-ins, metrically compatible, for the serif and sans families of the notebook and
// tide stacks that Linux desktops lack (Georgia, Arial); a real installed face is used first.
for (const style of ["400-normal", "400-italic", "700-normal"]) add("@fontsource/gelasio", `gelasio-latin-${style}`);
for (const style of ["400-normal", "700-normal"]) add("@fontsource/arimo", `arimo-latin-${style}`);
