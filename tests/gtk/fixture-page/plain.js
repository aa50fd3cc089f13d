// Test page without the bridge module: records every event the shell delivers, unfiltered.
window.raw = [];
window.__vantorEmit = (name, payload) => window.raw.push([name, payload]);
window.plainReady = true;
