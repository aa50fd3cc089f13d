import { invoke } from "/bridge.js";

// Start-up of the widget page: the window is created hidden and shown once the page is ready.
invoke("show_widget").catch(() => {});
