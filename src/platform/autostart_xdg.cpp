#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "base/files.h"
#include "base/paths.h"
#include "platform/autostart.h"

namespace vantor {

namespace {

// Decodes each sequence and checks the resulting code point, not just the bit patterns. The bytes
// C3 A9 give (3 << 6) | 0x29 = 0xE9, which is accepted.
bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t extra = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // i + extra is the index of the last byte needed, so a lone C3 at the end of the text (0 +
        // 1 >= 1) is cut short and rejected.
        if (i + extra >= s.size()) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (d & 0x3F);
        }
        // The smallest code point that needs this many continuation bytes; anything lower is an
        // overlong form. C0 80 decodes to 0, below 0x80, and fails. Surrogates are rejected too.
        constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// Whether the [Desktop Entry] group sets Hidden=true.
bool hidden(std::string_view text) {
    bool in_entry = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.starts_with('[')) {
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        const size_t eq = line.find('=');
        if (!in_entry || eq == std::string_view::npos) {
            continue;
        }
        auto trim = [](std::string_view s) {
            while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
                s.remove_prefix(1);
            while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
                s.remove_suffix(1);
            return s;
        };
        if (trim(line.substr(0, eq)) == "Hidden" && trim(line.substr(eq + 1)) == "true") {
            return true;
        }
    }
    return false;
}

Error io_error(std::string_view what, const std::string& message) {
    return Error{std::string(what) + ": " + message};
}

class XdgAutostart : public LaunchAtLogin {
  public:
    XdgAutostart(std::filesystem::path dir, std::filesystem::path executable)
        : dir_(std::move(dir)), executable_(std::move(executable)) {}

    Result<bool> is_enabled() override {
        auto text = read_small_file(file());
        if (!text) {
            // A missing file is the ordinary "off" state; other read failures are reported as
            // errors.
            if (text.error().not_found()) {
                return false;
            }
            return io_error("Could not read the autostart entry", text.error().message);
        }
        return !hidden(*text);
    }

    Status enable() override {
        if (!executable_.is_absolute() || !valid_utf8(executable_.native())) {
            return Error{"The program path cannot go into an autostart entry"};
        }
        if (!ensure_private_dir(dir_)) {
            return io_error("Could not create the autostart folder",
                            std::error_code(errno, std::generic_category()).message());
        }
        std::string entry =
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Vantor\n"
            "Exec=" +
            desktop_exec_value(executable_) +
            "\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n";
        if (auto written = write_file_atomic(file(), entry); !written) {
            return io_error("Could not write the autostart entry", written.error().message);
        }
        return {};
    }

    Status disable() override {
        std::error_code ec;
        std::filesystem::remove(file(), ec);
        // An entry that is already gone counts as disabled, which makes repeated calls succeed.
        if (ec && ec != std::errc::no_such_file_or_directory) {
            return io_error("Could not remove the autostart entry", ec.message());
        }
        return {};
    }

  private:
    std::filesystem::path file() const { return dir_ / kAutostartFileName; }

    std::filesystem::path dir_;
    std::filesystem::path executable_;
};

}  // namespace

std::optional<std::filesystem::path> autostart_dir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative or empty value is ignored and the HOME default is used instead.
    if (xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg) / "autostart";
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(home) / ".config" / "autostart";
}

std::unique_ptr<LaunchAtLogin> make_xdg_autostart(std::filesystem::path dir,
                                                  std::filesystem::path executable) {
    return std::make_unique<XdgAutostart>(std::move(dir), std::move(executable));
}

std::string desktop_exec_value(const std::filesystem::path& executable) {
    // Quoted as one argument: inside double quotes '"', '`', '$' and '\' take a backslash, and
    // '%' is doubled so it is no field code. Then the string-value escapes of the key file,
    // applied on top, double every backslash and spell out control characters.
    std::string quoted = "\"";
    for (char c : executable.native()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        } else if (c == '%') {
            quoted += '%';
        }
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        switch (c) {
            case '\\':
                value += "\\\\";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\t':
                value += "\\t";
                break;
            case '\r':
                value += "\\r";
                break;
            default:
                value += c;
        }
    }
    return value;
}

}  // namespace vantor
