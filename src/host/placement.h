#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/result.h"
#include "platform/geometry.h"

namespace vantor {

inline constexpr const char* kPlacementFileName = ".window-state.json";
inline constexpr const char* kInvalidPlacementRecord = "Invalid placement record";

// The widget's placement file, one record per window label (only `main` is used), and the flag
// telling the page that a position reset is still to be carried out.
struct Store {
    explicit Store(std::filesystem::path file) : path(std::move(file)) {}

    const std::filesystem::path path;
    // Held around every read and read-modify-write of the file.
    std::mutex lock;
    // Set by a position reset, cleared when the page carries it out.
    std::atomic<bool> reset_requested{false};
};

// The saved position of window `main` (null when none) and the reset flag.
struct WidgetPosition {
    std::optional<PhysicalPosition> position;
    bool reset = false;
};

// {"position":{"x":..,"y":..}|null,"reset":bool}
nlohmann::ordered_json to_json(const WidgetPosition& value);

// The document, always an object; a missing file is the empty object. Fails with the read
// error ("File is too large", the system's text), the JSON reader's text, or "Invalid placement
// record" when the value or its `main` entry is not an object.
Result<nlohmann::json, IoError> read_placement_file(const std::filesystem::path& path);

// The file's text: keys in byte order, two-space indent, no line break after the final "}".
std::string placement_text(const nlohmann::json& document);

// Equality that keeps JSON types apart: 100.0 is not the integer 100.
bool same_json(const nlohmann::json& a, const nlohmann::json& b);

Result<WidgetPosition> get_widget_position(Store& store);
// Writes only when the document changes; other keys and labels keep their values. A regular
// file that cannot be read as a placement document is first copied to .window-state.json.damaged
// and then replaced by a fresh document; a directory or special file in its place is left alone
// and the save fails. A failure is told once on standard error.
Status save_widget_position(Store& store, PhysicalPosition position);

}  // namespace vantor
