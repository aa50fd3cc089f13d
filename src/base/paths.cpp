/*
 * Derives per-user directories from the environment and creates directories on request; the
 * lookups touch no disk, so a returned path need not exist.
 */
#include "base/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace vantor {

namespace {

std::optional<std::filesystem::path> xdg_dir(const char* var, const char* home_relative) {
    const char* xdg = std::getenv(var);
    // Relative values are invalid in the XDG scheme and are ignored.
    if (xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg) / kBundleId;
    }
    // An unset, empty or relative variable leads here.
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(home) / home_relative / kBundleId;
}

}  // namespace

std::optional<std::filesystem::path> config_dir() {
    return xdg_dir("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> data_dir() {
    return xdg_dir("XDG_DATA_HOME", ".local/share");
}

bool ensure_private_dir(const std::filesystem::path& dir) {
    std::filesystem::path current;
    for (const auto& part : dir) {
        current /= part;
        // An existing component is passed over with its mode unchanged.
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    // mkdir gives EEXIST for a plain file too, so the end result is checked; stat follows links,
    // so a link to a directory passes.
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace vantor
