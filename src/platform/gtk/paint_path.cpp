#include "platform/gtk/paint_path.h"

#include <webkit2/webkit2.h>

namespace vantor::gtk {

PaintPath paint_path(bool transparent, unsigned webkit_major, unsigned webkit_minor) {
    // An opaque window paints on the CPU: the strip is small, so that costs little and saves
    // the GL compositor's memory in the web process.
    if (!transparent) {
        return PaintPath::cpu;
    }
    // Before 2.52 the CPU backing store blends each partial update over the previous frame
    // instead of replacing it (WebKit bug 319864, fixed in 317608@main for 2.52), so translucent
    // parts over the clear background grow more opaque with every repaint; the GL path paints
    // them right. Nothing on the application's side avoids it.
    const bool blends_partial_updates =
        webkit_major < 2 || (webkit_major == 2 && webkit_minor < 52);
    return blends_partial_updates ? PaintPath::gl : PaintPath::cpu;
}

PaintPath paint_path(bool transparent) {
    return paint_path(transparent, webkit_get_major_version(), webkit_get_minor_version());
}

}  // namespace vantor::gtk
