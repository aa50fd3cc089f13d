#pragma once

namespace vantor::gtk {

// How a web view composites its page: on the GPU through GL, or on the CPU into a backing store.
enum class PaintPath { gl, cpu };

// The path for a declared window's web view, by whether the window is transparent and the
// WebKitGTK version it runs on.
PaintPath paint_path(bool transparent, unsigned webkit_major, unsigned webkit_minor);

// The same for the WebKitGTK this process has loaded.
PaintPath paint_path(bool transparent);

}  // namespace vantor::gtk
