#include "engine/providers/codex/search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/fd_io.h"
#include "engine/process.h"

namespace vantor {

namespace fs = std::filesystem;

#if defined(__APPLE__)
const std::string_view kCodexTargetTriple = "aarch64-apple-darwin";
#elif defined(__x86_64__)
const std::string_view kCodexTargetTriple = "x86_64-unknown-linux-musl";
#elif defined(__aarch64__)
const std::string_view kCodexTargetTriple = "aarch64-unknown-linux-musl";
#else
#error "No Codex target triple for this architecture"
#endif

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

fs::path vendored_executable(const fs::path& package) {
    return package / "vendor" / std::string(kCodexTargetTriple) / "codex" / "codex";
}

// Where today's packages keep the native executable: the platform package (codex-linux-x64,
// codex-darwin-arm64, ...) holds it as vendor/<triple>/bin/codex.
fs::path vendored_bin_executable(const fs::path& package) {
    return package / "vendor" / std::string(kCodexTargetTriple) / "bin" / "codex";
}

// The entries of D whose names begin with "codex-", in listing order; none when D cannot be
// listed.
std::vector<std::string> codex_package_names(const fs::path& dir) {
    std::vector<std::string> names;
    const std::unique_ptr<DIR, DirCloser> listing(opendir(dir.c_str()));
    if (!listing) {
        return names;
    }
    while (const dirent* entry = readdir(listing.get())) {
        // Names are bytes here; the ASCII prefix compares the same before and after decoding.
        const std::string_view name(entry->d_name);
        if (name.starts_with("codex-")) {
            names.emplace_back(name);
        }
    }
    return names;
}

// A PATH entry that is a package's node_modules/.bin folder, where npm links the launchers of a
// project-local install.
bool is_node_modules_bin(const fs::path& entry) {
    std::vector<fs::path> parts;
    for (const auto& part : entry) {
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
    }
    return parts.size() >= 2 && parts.back() == ".bin" && parts[parts.size() - 2] == "node_modules";
}

// The parent directory by components, so "/usr/local/bin/" gives "/usr/local"; the root has none.
std::optional<fs::path> parent_directory(const fs::path& dir) {
    std::vector<fs::path> parts;
    for (const auto& part : dir) {
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
    }
    if (parts.size() < 2) {
        return std::nullopt;
    }
    fs::path parent;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        parent /= parts[i];
    }
    return parent;
}

// Reads exactly `size` bytes from the start of the file; false on any shortfall.
bool read_head(const fs::path& path, char* out, size_t size) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        return false;
    }
    return read_full(fd.get(), out, size) == static_cast<ssize_t>(size);
}

}  // namespace

std::optional<fs::path> native_executable_path(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (ec || canonical.empty()) {
        return std::nullopt;
    }
    struct stat st {};
    if (stat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) {
        return std::nullopt;
    }
    char head[2];
    if (!read_head(canonical, head, sizeof head) || (head[0] == '#' && head[1] == '!')) {
        return std::nullopt;
    }
    return canonical;
}

void add_vendored_codex_candidates(const fs::path& dir, std::vector<fs::path>& candidates) {
    candidates.push_back(vendored_executable(dir / "codex"));
    const std::vector<std::string> packages = codex_package_names(dir);
    for (const auto& name : packages) {
        candidates.push_back(vendored_executable(dir / name));
    }
    // Today's layouts, after the older ones: the bin/ form of each package, then the platform
    // packages that npm nests inside the main package instead of placing them beside it.
    candidates.push_back(vendored_bin_executable(dir / "codex"));
    for (const auto& name : packages) {
        candidates.push_back(vendored_bin_executable(dir / name));
    }
    const fs::path nested = dir / "codex" / "node_modules" / "@openai";
    for (const auto& name : codex_package_names(nested)) {
        candidates.push_back(vendored_executable(nested / name));
        candidates.push_back(vendored_bin_executable(nested / name));
    }
}

std::vector<fs::path> codex_candidates(const EnvLookup& env) {
    std::vector<fs::path> candidates;
    if (const auto path = env("PATH")) {
        std::string_view rest = *path;
        for (;;) {
            const size_t colon = rest.find(':');
            const fs::path entry(rest.substr(0, colon));
            if (entry.is_absolute()) {
                candidates.push_back(entry / "codex");
                add_vendored_codex_candidates(entry / "node_modules" / "@openai", candidates);
                const auto parent = parent_directory(entry);
                if (parent) {
                    add_vendored_codex_candidates(*parent / "lib" / "node_modules" / "@openai",
                                                  candidates);
                }
                // A project-local install: node_modules/.bin/codex links to the launcher, and
                // the packages sit beside .bin in node_modules/@openai.
                if (parent && is_node_modules_bin(entry)) {
                    add_vendored_codex_candidates(*parent / "@openai", candidates);
                }
            }
            if (colon == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(colon + 1);
        }
    }
    const auto home = env("HOME");
    const bool home_absolute = home && fs::path(*home).is_absolute();
#if defined(__APPLE__)
    std::vector<fs::path> app_dirs{"/Applications"};
    if (home_absolute) {
        app_dirs.push_back(fs::path(*home) / "Applications");
    }
    for (const auto& apps : app_dirs) {
        candidates.push_back(apps / "Codex.app/Contents/Resources/codex");
        candidates.push_back(
            apps / "ChatGPT.app/Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex");
    }
#endif
    candidates.push_back(fs::path("/opt/homebrew/bin") / "codex");
    candidates.push_back(fs::path("/usr/local/bin") / "codex");
    if (home_absolute) {
        candidates.push_back(fs::path(*home) / ".local/bin" / "codex");
    }
    return candidates;
}

std::vector<fs::path> find_codex_executables(const EnvLookup& env) {
    std::vector<fs::path> found;
    if (const auto chosen = env("VANTOR_CODEX_BIN")) {
        if (auto native = native_executable_path(*chosen)) {
            found.push_back(std::move(*native));
        }
        return found;
    }
    for (const auto& candidate : codex_candidates(env)) {
        auto native = native_executable_path(candidate);
        if (native && std::find(found.begin(), found.end(), *native) == found.end()) {
            found.push_back(std::move(*native));
        }
    }
    return found;
}

}  // namespace vantor
