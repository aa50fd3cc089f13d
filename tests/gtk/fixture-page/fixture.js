// Test page: exposes the page bridge module to the test driver and records events.
import * as bridge from "/bridge.js";

window.bridge = bridge;
window.received = [];
window.record = (name) => (payload) => window.received.push([name, payload]);
window.fixtureReady = true;
