/*
 * Wraps getenv in a callable and picks the temporary folder through whichever callable it is
 * handed.
 */
#include "engine/providers/env_lookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vantor {

EnvLookup process_env() {
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string(value);
    };
}

std::filesystem::path temp_folder(const EnvLookup& env) {
    if (auto tmpdir = env("TMPDIR"); tmpdir && !tmpdir->empty()) {
        struct stat st {};
        // stat follows symbolic links, so a link to a folder passes; for a folder X_OK means
        // permission to enter it.
        if (::stat(tmpdir->c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            ::access(tmpdir->c_str(), X_OK) == 0) {
            return *tmpdir;
        }
    }
    return P_tmpdir;
}

}  // namespace vantor
