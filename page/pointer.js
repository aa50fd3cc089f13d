// Pointer polling, drag start, context menu, wake periods and idle fading.

// Installs the page's pointer and timer listeners; called once at load, before start-up.
export function installPointer() {}

// Starts a wake period: the widget shows at full opacity for a while.
export function wake() {}

// Sets or clears the body class "faded" from the current state.
export function updateFade() {}
