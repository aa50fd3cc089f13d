#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/files.h"
#include "base/result.h"

namespace vantor {

// Which pills the page shows.
enum class ProviderDisplay : uint8_t { both, claude, codex, auto_ };
// The page's voice.
enum class Wording : uint8_t { plain, technical, auto_ };
// Where Claude readings come from.
enum class ClaudeSource : uint8_t { auto_, code, web, disconnected };

std::string_view provider_display_name(ProviderDisplay value);
std::string_view wording_name(Wording value);
std::string_view claude_source_name(ClaudeSource value);
// Names that match none of the values give nothing.
std::optional<ProviderDisplay> parse_provider_display(std::string_view name);
std::optional<Wording> parse_wording(std::string_view name);
std::optional<ClaudeSource> parse_claude_source(std::string_view name);

inline constexpr std::string_view kDefaultHotkey = "CommandOrControl+Alt+M";
inline constexpr std::string_view kDefaultTheme = "powerline-led";
inline constexpr std::string_view kSettingsFileName = "settings.json";

// The user's choices, in the order of their JSON form.
struct Settings {
    bool alerts = true;
    bool fade = true;
    std::string hotkey{kDefaultHotkey};
    std::string theme{kDefaultTheme};
    ProviderDisplay provider_display = ProviderDisplay::auto_;
    Wording wording = Wording::auto_;
    ClaudeSource claude_source = ClaudeSource::auto_;
    // Carried, saved and reported as read; nothing sets it.
    bool autostart_initialized = false;
    bool operator==(const Settings&) const = default;
};

Settings default_settings();

// The eight keys in declared order, as both the file and the page read them.
nlohmann::ordered_json settings_object(const Settings& settings);

// The pretty file form: two-space indent, no line break after the final "}".
// Fails (invalid data) only when a text is not valid UTF-8.
Result<std::string, IoError> settings_to_text(const Settings& settings);

// The strict reader of both file forms (object and compact array). Exactly one JSON value with
// optional space, tab, line feed or carriage return around it; a byte-order mark, a key given
// twice or trailing text make the whole text invalid (kind invalid_data).
Result<Settings, IoError> parse_settings(std::string_view text);

struct SettingsFile {
    Settings settings;
    std::string bytes;  // exactly as read
};

// Reads (capped at 65,536 bytes) and parses a settings file.
Result<SettingsFile, IoError> read_settings_file(const std::filesystem::path& path);
Result<Settings, IoError> load_settings(const std::filesystem::path& path);

// settings.json in the application configuration directory; none when that is unknown.
std::optional<std::filesystem::path> settings_path(
    const std::optional<std::filesystem::path>& config_dir);
// settings.json -> settings.json.bak: the extension replaced by "json.bak".
std::filesystem::path settings_backup_path(const std::filesystem::path& settings_path);

// The start-up load: settings.json, else settings.json.bak, else the defaults; nothing is
// written and every error is dropped. No path gives the defaults.
Settings load_startup_settings(const std::optional<std::filesystem::path>& settings_path);

// Writes the settings with the backup protocol: a valid current file is first copied, byte for
// byte, to the backup; a damaged or missing one never replaces a valid backup, and when the
// backup is not valid either it first receives the new text. A failure of the backup write
// leaves settings.json untouched. A settings.json that exists but cannot be read as settings is
// first copied to settings.json.damaged. A failure is told once on standard error. Callers
// serialise saves (the settings mutex of AppState).
Result<void, IoError> save_settings(const std::filesystem::path& path, const Settings& settings);

}  // namespace vantor
