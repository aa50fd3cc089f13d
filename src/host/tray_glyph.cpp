#include "host/tray_glyph.h"

#include <algorithm>
#include <cmath>

namespace vantor {

namespace {

// Signed distance from (x, y) to a rounded rectangle; negative inside.
double rounded_rect(double x, double y, double left, double top, double right, double bottom,
                    double radius) {
    // Measures to a box shrunk by the radius on each side, then takes the radius off again, which
    // rounds the corners. For the first bar, the point (2, 9.5) gives 4.5 - 4.5 = 0, exactly on
    // the edge.
    const double cx = (left + right) / 2;
    const double cy = (top + bottom) / 2;
    const double hx = (right - left) / 2 - radius;
    const double hy = (bottom - top) / 2 - radius;
    const double dx = std::max(std::abs(x - cx) - hx, 0.0);
    const double dy = std::max(std::abs(y - cy) - hy, 0.0);
    const double inside = std::min(std::max(std::abs(x - cx) - hx, std::abs(y - cy) - hy), 0.0);
    return std::hypot(dx, dy) + inside - radius;
}

// Two gauge bars, one above the other: a rounded outline each, partly filled.
bool covered(double x, double y) {
    struct Bar {
        double top;
        double fill;  // share of the inner width
    };
    constexpr Bar bars[] = {{5, 0.7}, {18, 0.4}};
    constexpr double left = 2;
    constexpr double right = 30;
    constexpr double height = 9;
    constexpr double stroke = 2;
    for (const Bar& bar : bars) {
        const double bottom = bar.top + height;
        const double d = rounded_rect(x, y, left, bar.top, right, bottom, height / 2);
        if (d <= 0 && d > -stroke) {
            return true;
        }
        const double inner_left = left + stroke + 1;
        const double inner_right = inner_left + (right - left - 2 * (stroke + 1)) * bar.fill;
        const double r = (height - 2 * (stroke + 1)) / 2;
        if (rounded_rect(x, y, inner_left, bar.top + stroke + 1, inner_right, bottom - stroke - 1,
                         r) <= 0) {
            return true;
        }
    }
    return false;
}

RgbaImage draw() {
    constexpr int kSamples = 4;  // per axis, for smooth edges
    RgbaImage image;
    image.width = kTrayGlyphSize;
    image.height = kTrayGlyphSize;
    image.rgba.assign(static_cast<size_t>(kTrayGlyphSize * kTrayGlyphSize * 4), 0);
    for (int py = 0; py < kTrayGlyphSize; ++py) {
        for (int px = 0; px < kTrayGlyphSize; ++px) {
            int hits = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    hits += covered(px + (sx + 0.5) / kSamples, py + (sy + 0.5) / kSamples);
                }
            }
            // Only the alpha byte is written; the color bytes stay 0 from the assign. 8 hits of 16
            // give 127, and 16 give 255.
            image.rgba[static_cast<size_t>((py * kTrayGlyphSize + px) * 4 + 3)] =
                static_cast<uint8_t>(hits * 255 / (kSamples * kSamples));
        }
    }
    return image;
}

}  // namespace

const RgbaImage& tray_glyph() {
    // Drawn on the first call; the reference stays valid until the program exits.
    static const RgbaImage glyph = draw();
    return glyph;
}

}  // namespace vantor
