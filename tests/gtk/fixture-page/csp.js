window.moduleRan = true;
window.violations = [];
document.addEventListener("securitypolicyviolation", (e) =>
  window.violations.push([e.effectiveDirective, e.originalPolicy]),
);
document.getElementById("scripted").style.height = "9px";
fetch("/fixture.css").then(
  () => (window.fetchResult = "allowed"),
  () => (window.fetchResult = "blocked"),
);
document.fonts.load('16px "DataFont"').then(
  (faces) => (window.dataFontFaces = faces.length),
  () => (window.dataFontFaces = -1),
);
window.addEventListener("load", () => (window.loaded = true));
