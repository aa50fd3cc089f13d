#pragma once

#include "platform/tray.h"

namespace vantor {

inline constexpr int kTrayGlyphSize = 32;

// The tray icon: 32 x 32 RGBA, every pixel black, the shape in the alpha channel.
const RgbaImage& tray_glyph();

}  // namespace vantor
