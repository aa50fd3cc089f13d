/*
 * Builds the JSON forms of positions, sizes and monitors, with the monitor form assembled from the
 * position and size forms.
 */
#include "platform/geometry.h"

namespace vantor {

nlohmann::json to_json(const PhysicalPosition& p) {
    return {{"x", p.x}, {"y", p.y}};
}

nlohmann::json to_json(const PhysicalSize& s) {
    return {{"width", s.width}, {"height", s.height}};
}

nlohmann::json to_json(const Monitor& m) {
    nlohmann::json out = nlohmann::json::object();
    // The key is present even without a name, with null as its value.
    out["name"] = m.name ? nlohmann::json(*m.name) : nlohmann::json(nullptr);
    out["scaleFactor"] = m.scale_factor;
    out["position"] = to_json(m.position);
    out["size"] = to_json(m.size);
    // Each inner pair starts with a string, so nlohmann::json reads the braces as an object, not
    // an array.
    out["workArea"] = {{"position", to_json(m.work_area.position)},
                       {"size", to_json(m.work_area.size)}};
    return out;
}

nlohmann::json to_json(const std::optional<Monitor>& m) {
    return m ? to_json(*m) : nlohmann::json(nullptr);
}

}  // namespace vantor
