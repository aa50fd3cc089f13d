// Gauges of the current theme's kind inside the meters.

// Rebuilds every meter's gauge for the current theme.
export function rebuildGauges() {}
