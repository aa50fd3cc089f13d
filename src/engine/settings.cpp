/*
 * Turns settings into JSON text and back, and keeps the file on disk together with a backup copy.
 * Reading goes from bytes through parse_strict_json to a JSON tree, then field by field through
 * read_field into a Settings that starts out with the defaults. Saving builds the new text first,
 * examines the current file and the backup, updates the backup where needed, and writes the main
 * file last. The name tables are part of the logic, because positions in them stand for enum
 * values and field indexes.
 */
#include "engine/settings.h"

#include <array>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/paths.h"

namespace vantor {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Positions equal the enumerator values, so the names must stay in the order of ProviderDisplay:
// index 3 is "auto" for auto_. Reordering one side alone would make existing files load as other
// choices.
constexpr std::array<std::string_view, 4> kProviderDisplayNames = {"both", "claude", "codex",
                                                                   "auto"};
constexpr std::array<std::string_view, 3> kWordingNames = {"plain", "technical", "auto"};
// Here "auto" comes first, because auto_ is value 0 in ClaudeSource. The error text for an unknown
// source in read_field repeats these names by hand and has to follow a change.
constexpr std::array<std::string_view, 4> kClaudeSourceNames = {"auto", "code", "web",
                                                                "disconnected"};

// The position is both the index read_field switches on and the slot in the compact array form. A
// new key therefore goes at the end; inserting one earlier would shift the meaning of stored
// arrays.
constexpr std::array<std::string_view, 8> kFieldNames = {
    "alerts",           "fade",    "hotkey",        "theme",
    "provider_display", "wording", "claude_source", "autostart_initialized"};

// Compares exactly, letter case included, and casts the matching position to the enum: "codex"
// sits at index 2, which is ProviderDisplay::codex, while "Codex" gives nullopt.
template <class E, size_t N>
std::optional<E> parse_name(const std::array<std::string_view, N>& names, std::string_view name) {
    for (size_t i = 0; i < N; ++i) {
        if (names[i] == name) {
            return static_cast<E>(i);
        }
    }
    return std::nullopt;
}

IoError invalid_data(std::string message) {
    return IoError{IoErrorKind::invalid_data, 0, std::move(message)};
}

std::string type_of(const json& value) {
    return value.type_name();
}

// The name of a choice value: a JSON string, or an object whose only key is the name and whose
// value is null.
Result<std::string, IoError> choice_name(const json& value, std::string_view expected) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    // {"web": null} yields "web"; {"web": 1}, {} and an object with two keys end in the type
    // error. The size test has to come before begin() is dereferenced, since an empty object has
    // no first entry.
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        return value.begin().key();
    }
    return invalid_data("invalid type: " + type_of(value) + ", expected enum " +
                        std::string(expected));
}

// Reads one field by its index in the table order.
Result<void, IoError> read_field(Settings& out, size_t index, const json& value) {
    const std::string_view field = kFieldNames[index];
    auto expect = [&](const char* what) {
        return invalid_data("invalid type: " + type_of(value) + ", expected " + what +
                            " for field `" + std::string(field) + "`");
    };
    switch (index) {
        case 0:
        case 1:
        case 7: {
            // A JSON null is a wrong type here, not a request for the default. To keep a default,
            // the key must be left out.
            if (!value.is_boolean()) {
                return expect("a boolean");
            }
            const bool b = value.get<bool>();
            (index == 0 ? out.alerts : index == 1 ? out.fade : out.autostart_initialized) = b;
            return {};
        }
        case 2:
        case 3:
            if (!value.is_string()) {
                return expect("a string");
            }
            (index == 2 ? out.hotkey : out.theme) = value.get<std::string>();
            return {};
        case 4: {
            auto name = choice_name(value, "ProviderDisplay");
            if (!name) {
                return std::move(name).error();
            }
            // An unknown name such as "neither" becomes auto_ instead of an error; only a wrong
            // JSON type fails.
            out.provider_display = parse_provider_display(*name).value_or(ProviderDisplay::auto_);
            return {};
        }
        case 5: {
            auto name = choice_name(value, "Wording");
            if (!name) {
                return std::move(name).error();
            }
            out.wording = parse_wording(*name).value_or(Wording::auto_);
            return {};
        }
        // Serves index 6, and would also catch any index without a case of its own, so a further
        // field needs its case added above.
        default: {
            auto name = choice_name(value, "ClaudeSource");
            if (!name) {
                return std::move(name).error();
            }
            auto source = parse_claude_source(*name);
            // Stricter than the two choices above: an unknown source name fails the whole text
            // instead of becoming auto_.
            if (!source) {
                return invalid_data("unknown variant `" + *name +
                                    "`, expected one of `auto`, `code`, `web`, `disconnected`");
            }
            out.claude_source = *source;
            return {};
        }
    }
}

// Parses one JSON text; a key that appears twice in any object makes it invalid.
Result<json, IoError> parse_strict_json(std::string_view text) {
    // The reader would skip a byte-order mark; the file form allows only white space.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return invalid_data("expected value at line 1 column 1 (byte-order mark)");
    }
    // One set of seen keys for each object still open, innermost last. {"a":{"b":1},"b":2} passes
    // because the two "b" keys land in different sets, while {"a":1,"a":2} fails.
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> duplicate;
    // The library accepts a repeated key and the finished tree holds it once, so repeats can only
    // be noticed during the parse.
    auto callback = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case json::parse_event_t::object_end:
                if (!open_objects.empty()) {
                    open_objects.pop_back();
                }
                break;
            case json::parse_event_t::key:
                if (!open_objects.empty() &&
                    !open_objects.back().insert(parsed.get<std::string>()).second && !duplicate) {
                    duplicate = parsed.get<std::string>();
                }
                break;
            default:
                break;
        }
        // True keeps the value in the tree; false would make the parser discard it.
        return true;
    };
    try {
        // A syntax error throws before the duplicate check below is reached, so it is the one
        // reported when a text has both faults.
        json value = json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                                 /*ignore_comments=*/false);
        if (duplicate) {
            return invalid_data("duplicate field `" + *duplicate + "`");
        }
        return value;
    } catch (const json::exception& e) {
        return invalid_data(e.what());
    }
}

}  // namespace

// The value is used as an index without a check, so it must be a declared enumerator. The view
// points to a string literal and stays valid for the whole run.
std::string_view provider_display_name(ProviderDisplay value) {
    return kProviderDisplayNames[static_cast<size_t>(value)];
}
std::string_view wording_name(Wording value) {
    return kWordingNames[static_cast<size_t>(value)];
}
std::string_view claude_source_name(ClaudeSource value) {
    return kClaudeSourceNames[static_cast<size_t>(value)];
}
std::optional<ProviderDisplay> parse_provider_display(std::string_view name) {
    return parse_name<ProviderDisplay>(kProviderDisplayNames, name);
}
std::optional<Wording> parse_wording(std::string_view name) {
    return parse_name<Wording>(kWordingNames, name);
}
std::optional<ClaudeSource> parse_claude_source(std::string_view name) {
    return parse_name<ClaudeSource>(kClaudeSourceNames, name);
}

Settings default_settings() {
    return Settings{};
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the file.
nlohmann::ordered_json settings_object(const Settings& s) {
    nlohmann::ordered_json j;
    j["alerts"] = s.alerts;
    j["fade"] = s.fade;
    j["hotkey"] = s.hotkey;
    j["theme"] = s.theme;
    j["provider_display"] = provider_display_name(s.provider_display);
    j["wording"] = wording_name(s.wording);
    j["claude_source"] = claude_source_name(s.claude_source);
    j["autostart_initialized"] = s.autostart_initialized;
    return j;
}

Result<std::string, IoError> settings_to_text(const Settings& s) {
    try {
        // Strict handling throws on invalid UTF-8 instead of replacing or dropping bytes; the
        // catch turns that into an ordinary error result.
        return settings_object(s).dump(2, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception& e) {
        return invalid_data(e.what());
    }
}

Result<Settings, IoError> parse_settings(std::string_view text) {
    auto parsed = parse_strict_json(text);
    if (!parsed) {
        return std::move(parsed).error();
    }
    const json& value = *parsed;
    // Fields missing from the text keep these defaults, so {} gives the defaults and {"fade":
    // false} changes one field. An error in any known field discards the whole result.
    Settings out = default_settings();
    if (value.is_object()) {
        // json sorts its object keys, so with several bad fields the error is for the
        // alphabetically first one, not the first in the text. A key that matches no name is
        // skipped without error.
        for (auto it = value.begin(); it != value.end(); ++it) {
            for (size_t i = 0; i < kFieldNames.size(); ++i) {
                if (it.key() == kFieldNames[i]) {
                    if (auto r = read_field(out, i, it.value()); !r) {
                        return std::move(r).error();
                    }
                    break;
                }
            }
        }
        return out;
    }
    if (value.is_array()) {
        // Shorter arrays are fine: [false, true] sets alerts and fade and leaves the other six
        // fields at their defaults. Nine elements are refused, as there is no field for the last.
        if (value.size() > kFieldNames.size()) {
            return invalid_data("invalid length " + std::to_string(value.size()) +
                                ", expected struct Settings with 8 elements");
        }
        for (size_t i = 0; i < value.size(); ++i) {
            if (auto r = read_field(out, i, value[i]); !r) {
                return std::move(r).error();
            }
        }
        return out;
    }
    return invalid_data("invalid type: " + type_of(value) + ", expected struct Settings");
}

Result<SettingsFile, IoError> read_settings_file(const fs::path& path) {
    auto bytes = read_small_file(path);
    if (!bytes) {
        return std::move(bytes).error();
    }
    auto settings = parse_settings(*bytes);
    if (!settings) {
        return std::move(settings).error();
    }
    // The bytes are moved out only now, because parse_settings reads them through a view.
    return SettingsFile{std::move(*settings), std::move(*bytes)};
}

Result<Settings, IoError> load_settings(const fs::path& path) {
    auto file = read_settings_file(path);
    if (!file) {
        return std::move(file).error();
    }
    return std::move(file->settings);
}

std::optional<fs::path> settings_path(const std::optional<fs::path>& config_dir) {
    if (!config_dir) {
        return std::nullopt;
    }
    return *config_dir / kSettingsFileName;
}

fs::path settings_backup_path(const fs::path& settings_path) {
    fs::path backup = settings_path;
    backup.replace_extension("json.bak");
    return backup;
}

Settings load_startup_settings(const std::optional<fs::path>& path) {
    if (!path) {
        return default_settings();
    }
    // A missing file and a damaged one are treated alike: either leads on to the backup.
    if (auto s = load_settings(*path)) {
        return std::move(*s);
    }
    if (auto s = load_settings(settings_backup_path(*path))) {
        return std::move(*s);
    }
    return default_settings();
}

namespace {

Result<void, IoError> save_settings_file(const fs::path& path, const Settings& settings) {
    auto text = settings_to_text(settings);
    if (!text) {
        return std::move(text).error();
    }
    // Checked before any file is touched, so an oversized text leaves the disk as it was.
    if (text->size() > kSmallFileCap) {
        return invalid_data("Settings are too large");
    }
    const fs::path backup = settings_backup_path(path);
    if (!path.parent_path().empty()) {
        // The configuration directory is private; a failure shows in the writes below.
        ensure_private_dir(path.parent_path());
    }

    // Three outcomes matter below: a valid file, no file, and a file that exists but cannot be
    // read or parsed. In the last case a failed copy of the damaged file ends the save before
    // anything is overwritten.
    auto current = read_settings_file(path);
    if (!current && !current.error().not_found()) {
        // The user's text, damaged as it may be, survives the save beside the new file.
        if (auto kept = keep_damaged_file(path); !kept) {
            return kept;
        }
    }

    // What the backup held before this save, so that a failed save can put it back.
    auto previous_backup = read_small_file(backup);
    const bool backup_was_missing = !previous_backup && previous_backup.error().not_found();
    // False when a backup exists but could not be read. Its old content is then unknown, so a
    // failed save leaves the newly written backup in place.
    const bool backup_restorable = previous_backup.ok() || backup_was_missing;
    bool backup_written = false;

    // If the current file is missing or damaged but the backup still parses, neither branch runs:
    // the backup stays as it is and there is nothing to roll back.
    if (current) {
        if (auto w = write_file_atomic(backup, current->bytes); !w) {
            return w;
        }
        backup_written = true;
    } else if (!(previous_backup && parse_settings(*previous_backup))) {
        if (auto w = write_file_atomic(backup, *text); !w) {
            return w;
        }
        backup_written = true;
    }

    // Comes after the backup write, so a usable backup is already in place if this write goes
    // wrong.
    auto written = write_file_atomic(path, *text);
    if (!written && backup_written && backup_restorable) {
        // A failed save leaves the files as they were.
        if (backup_was_missing) {
            // Through a dangling link the write created the link's target; the link stays.
            std::error_code ec;
            auto created = resolve_write_target(backup);
            fs::remove(created ? *created : backup, ec);
        } else {
            (void)write_file_atomic(backup, *previous_backup);
        }
    }
    // The caller gets the error of the main write, even if restoring the backup failed too.
    return written;
}

}  // namespace

Result<void, IoError> save_settings(const fs::path& path, const Settings& settings) {
    // Success and failure both pass through report_save, so an early return inside
    // save_settings_file needs no report of its own.
    auto saved = save_settings_file(path, settings);
    report_save(path, saved);
    return saved;
}

}  // namespace vantor
