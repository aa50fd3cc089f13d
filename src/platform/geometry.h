#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vantor {

// Physical pixels: window positions and sizes, monitor rectangles, move events.
struct PhysicalPosition {
    int x = 0;
    int y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
    int width = 0;
    int height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

// Logical pixels (CSS pixels): the content size the page sets, requested window sizes.
struct LogicalSize {
    double width = 0;
    double height = 0;
    bool operator==(const LogicalSize&) const = default;
};

struct LogicalPosition {
    double x = 0;
    double y = 0;
    bool operator==(const LogicalPosition&) const = default;
};

struct PhysicalRect {
    PhysicalPosition position;
    PhysicalSize size;
    bool operator==(const PhysicalRect&) const = default;
};

// A monitor as the page sees it; all rectangles in physical desktop coordinates.
struct Monitor {
    std::optional<std::string> name;
    // Physical pixels per logical pixel.
    double scale_factor = 1;
    PhysicalPosition position;
    PhysicalSize size;
    PhysicalRect work_area;
    bool operator==(const Monitor&) const = default;
};

// The page's forms: {x, y}, {width, height}, and
// {name, scaleFactor, position, size, workArea: {position, size}}.
nlohmann::json to_json(const PhysicalPosition& p);
nlohmann::json to_json(const PhysicalSize& s);
nlohmann::json to_json(const Monitor& m);
nlohmann::json to_json(const std::optional<Monitor>& m);

}  // namespace vantor
