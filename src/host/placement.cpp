/*
 * Reads and updates the JSON file that holds the widget's position under "main". A read picks the
 * coordinates out of the document; a save loads the document, overwrites the coordinates, keeps
 * the other keys and writes only when something differs. Both hold the store's mutex for the whole
 * file access, so a save cannot lose another save's change. File errors travel as IoError inside
 * and leave the public functions as plain message text.
 */
#include "host/placement.h"

#include <cstdint>
#include <limits>
#include <string_view>

#include "base/paths.h"
#include "host/json_kind.h"

namespace vantor {

namespace {

using nlohmann::json;

// The parser's text without the library's "[json.exception...] " tag.
std::string reader_text(const json::exception& e) {
    std::string_view text = e.what();
    if (!text.empty() && text.front() == '[') {
        if (auto end = text.find("] "); end != std::string_view::npos) {
            text.remove_prefix(end + 2);
        }
    }
    return std::string(text);
}

IoError invalid_data(std::string message) {
    return IoError{IoErrorKind::invalid_data, 0, std::move(message)};
}

// A stored coordinate: a JSON integer within the 32-bit signed range; a missing key is null.
Result<int> stored_coordinate(const json& entry, const char* key) {
    auto it = entry.find(key);
    const json value = it == entry.end() ? json(nullptr) : *it;
    // The library's is_number_integer() is true for unsigned storage too, so the signed case has
    // to exclude it. The parser stores -5 as signed and 5 as unsigned.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        auto v = value.get<std::int64_t>();
        if (v >= std::numeric_limits<std::int32_t>::min() &&
            v <= std::numeric_limits<std::int32_t>::max()) {
            return static_cast<int>(v);
        }
        return Error{"invalid value: " + json_kind(value) + ", expected i32"};
    }
    if (value.is_number_unsigned()) {
        // Read as unsigned so that large values are compared without wrapping: 3000000000 exceeds
        // 2147483647 and gives "invalid value: integer `3000000000`, expected i32".
        auto v = value.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            return static_cast<int>(v);
        }
        return Error{"invalid value: " + json_kind(value) + ", expected i32"};
    }
    // Other types end here: 1.5 gives "invalid type: floating point `1.5`, expected i32", and a
    // missing key gives "invalid type: null, expected i32".
    return Error{"invalid type: " + json_kind(value) + ", expected i32"};
}

}  // namespace

// The ordered type keeps "position" ahead of "reset"; without a stored position the key is still
// present, as null.
nlohmann::ordered_json to_json(const WidgetPosition& value) {
    nlohmann::ordered_json out;
    if (value.position) {
        out["position"] = {{"x", value.position->x}, {"y", value.position->y}};
    } else {
        out["position"] = nullptr;
    }
    out["reset"] = value.reset;
    return out;
}

Result<json, IoError> read_placement_file(const std::filesystem::path& path) {
    auto bytes = read_small_file(path);
    if (!bytes) {
        // No file yet is the normal first state and reads as an empty document; other read errors
        // are passed on.
        if (bytes.error().not_found()) {
            return json::object();
        }
        return bytes.error();
    }
    json document;
    try {
        document = json::parse(*bytes);
    } catch (const json::exception& e) {
        return invalid_data(reader_text(e));
    }
    if (!document.is_object()) {
        return invalid_data(kInvalidPlacementRecord);
    }
    // "main" may be absent, but if present it must be an object, so null is refused too. Callers
    // rely on this when they look up keys in it.
    if (auto main = document.find("main"); main != document.end() && !main->is_object()) {
        return invalid_data(kInvalidPlacementRecord);
    }
    return document;
}

std::string placement_text(const json& document) {
    // Objects keep their keys sorted bytewise; the reader has already refused invalid UTF-8.
    return document.dump(2);
}

bool same_json(const json& a, const json& b) {
    const bool a_int = a.is_number_integer();
    const bool b_int = b.is_number_integer();
    // An integer never equals a float here, whereas the library's own comparison treats 1 and 1.0
    // as equal.
    if (a_int || b_int) {
        if (!a_int || !b_int) {
            return false;
        }
        // Signed and unsigned storage of the same integer are the same JSON value.
        if (a.is_number_unsigned() != b.is_number_unsigned()) {
            const json& u = a.is_number_unsigned() ? a : b;
            const json& s = a.is_number_unsigned() ? b : a;
            auto sv = s.get<std::int64_t>();
            // A position set from an int is stored signed, while the same 5 read from the file is
            // unsigned; they match here. The sign test comes first because -1 would convert to
            // 18446744073709551615 and equal that unsigned value.
            return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
        }
        return a == b;
    }
    if (a.type() != b.type()) {
        return false;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) {
            return false;
        }
        // With equal sizes, finding each key of `a` in `b` proves the key sets are the same, so no
        // pass over `b` is needed.
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !same_json(it.value(), *other)) {
                return false;
            }
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) {
            return false;
        }
        for (size_t i = 0; i < a.size(); ++i) {
            if (!same_json(a[i], b[i])) {
                return false;
            }
        }
        return true;
    }
    return a == b;
}

Result<WidgetPosition> get_widget_position(Store& store) {
    WidgetPosition answer;
    {
        std::lock_guard lock(store.lock);
        auto document = read_placement_file(store.path);
        if (!document) {
            return Error{document.error().message};
        }
        if (auto main = document->find("main"); main != document->end()) {
            // A missing or non-boolean "maximized" counts as false. When it is true, the prev_
            // keys are read in place of "x" and "y".
            const bool maximized = [&] {
                auto m = main->find("maximized");
                return m != main->end() && m->is_boolean() && m->get<bool>();
            }();
            auto x = stored_coordinate(*main, maximized ? "prev_x" : "x");
            if (!x) {
                return x.error();
            }
            auto y = stored_coordinate(*main, maximized ? "prev_y" : "y");
            if (!y) {
                return y.error();
            }
            // Set only once both coordinates are valid. A document without "main" leaves the
            // position empty and is no error.
            answer.position = PhysicalPosition{*x, *y};
        }
    }
    // The flag is atomic, so it is read after the mutex has been released.
    answer.reset = store.reset_requested.load();
    return answer;
}

namespace {

Result<void, IoError> save_position(Store& store, PhysicalPosition position) {
    auto read = read_placement_file(store.path);
    json document = json::object();
    if (read) {
        document = std::move(*read);
    } else if (auto kept = keep_damaged_file(store.path); !kept) {
        // Bytes that cannot be kept are not replaced.
        return kept;
    }
    // A damaged file counts as the empty document, so the save below always writes.
    const json before = read ? document : json();
    // Indexing a missing key inserts null, and the reader refuses a stored null, so null below
    // means a new record. An existing record keeps its width, height and other keys.
    json& main = document["main"];
    if (main.is_null()) {
        main = {{"width", 0},      {"height", 0},       {"maximized", false},
                {"visible", true}, {"decorated", true}, {"fullscreen", false}};
    }
    // Both pairs get the same values, so get_widget_position finds this position whichever pair
    // "maximized" selects.
    main["x"] = position.x;
    main["prev_x"] = position.x;
    main["y"] = position.y;
    main["prev_y"] = position.y;
    // Saving (10, 20) over a record whose four coordinates already say so ends here without
    // touching the file. A missing file was read as an empty object, so adding "main" makes a
    // difference and the file is written.
    if (same_json(document, before)) {
        return {};
    }
    if (!store.path.parent_path().empty()) {
        // The configuration directory is private, whichever file creates it first; a failure
        // shows in the write below.
        ensure_private_dir(store.path.parent_path());
    }
    return write_file_atomic(store.path, placement_text(document));
}

}  // namespace

Status save_widget_position(Store& store, PhysicalPosition position) {
    // Spans reading, changing and writing, as well as the report, so reports come in the order of
    // the saves.
    std::lock_guard lock(store.lock);
    auto saved = save_position(store, position);
    report_save(store.path, saved);
    if (!saved) {
        return Error{saved.error().message};
    }
    return {};
}

}  // namespace vantor
