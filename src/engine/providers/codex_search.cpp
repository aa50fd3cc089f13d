/*
 * Builds an ordered list of paths where a Codex executable may sit, then keeps those that resolve
 * to native programs. The list comes from PATH, package folders and fixed install locations, and
 * building it touches the disk only to list package folders. Each path is then resolved and its
 * file inspected, so missing places simply drop out. Order matters throughout: an earlier
 * candidate stays ahead of a later one in the result.
 */
#include "engine/providers/codex_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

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

fs::path vendored_executable(const fs::path& package) {
    return package / "vendor" / std::string(kCodexTargetTriple) / "codex" / "codex";
}

// The parent directory by components, so "/usr/local/bin/" gives "/usr/local"; the root has none.
std::optional<fs::path> parent_directory(const fs::path& dir) {
    std::vector<fs::path> parts;
    for (const auto& part : dir) {
        // A trailing slash makes path iteration yield an empty last part; if kept,
        // "/usr/local/bin/" would lose only that part and give "/usr/local/bin". The work is
        // purely lexical, so ".." is not resolved.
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

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// Reads exactly `size` bytes from the start of the file; false on any shortfall.
bool read_head(const fs::path& path, char* out, size_t size) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        return false;
    }
    size_t got = 0;
    // read may return fewer bytes than asked, so the loop continues from `got` and retries after a
    // signal. End of file gives 0, so a one-byte file fails a two-byte request.
    while (got < size) {
        const ssize_t n = read(fd.get(), out + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<fs::path> native_executable_path(const fs::path& path) {
    std::error_code ec;
    // Resolves symlinks first, so a link to a launcher script is judged by the script it points
    // to.
    fs::path canonical = fs::canonical(path, ec);
    if (ec || canonical.empty()) {
        return std::nullopt;
    }
    struct stat st {};
    // Requiring a regular file before the open keeps a FIFO from blocking it. 0111 accepts an
    // execute bit for owner, group or others.
    if (stat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) {
        return std::nullopt;
    }
    char head[2];
    // `head` is uninitialized until read_head succeeds, so the read must stay the first operand.
    if (!read_head(canonical, head, sizeof head) || (head[0] == '#' && head[1] == '!')) {
        return std::nullopt;
    }
    return canonical;
}

void add_vendored_codex_candidates(const fs::path& dir, std::vector<fs::path>& candidates) {
    candidates.push_back(vendored_executable(dir / "codex"));
    const std::unique_ptr<DIR, DirCloser> listing(opendir(dir.c_str()));
    if (!listing) {
        return;
    }
    while (const dirent* entry = readdir(listing.get())) {
        // Names are bytes here; the ASCII prefix compares the same before and after decoding.
        const std::string_view name(entry->d_name);
        // The hyphen keeps "codex" itself, already added above, from being added twice.
        if (name.starts_with("codex-")) {
            candidates.push_back(vendored_executable(dir / name));
        }
    }
}

std::vector<fs::path> codex_candidates(const EnvLookup& env) {
    std::vector<fs::path> candidates;
    if (const auto path = env("PATH")) {
        std::string_view rest = *path;
        for (;;) {
            const size_t colon = rest.find(':');
            // Without a colon, substr takes the whole remainder. "/usr/bin::bin" yields
            // "/usr/bin", "" and "bin", and only the first is absolute.
            const fs::path entry(rest.substr(0, colon));
            if (entry.is_absolute()) {
                candidates.push_back(entry / "codex");
                add_vendored_codex_candidates(entry / "node_modules" / "@openai", candidates);
                if (const auto parent = parent_directory(entry)) {
                    add_vendored_codex_candidates(*parent / "lib" / "node_modules" / "@openai",
                                                  candidates);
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
    // A set variable ends the search here even when its path is rejected, giving an empty list
    // rather than a fallback.
    if (const auto chosen = env("VANTOR_CODEX_BIN")) {
        if (auto native = native_executable_path(*chosen)) {
            found.push_back(std::move(*native));
        }
        return found;
    }
    for (const auto& candidate : codex_candidates(env)) {
        auto native = native_executable_path(candidate);
        // Compares canonical paths, so a link and its target count once, at the earlier position.
        if (native && std::find(found.begin(), found.end(), *native) == found.end()) {
            found.push_back(std::move(*native));
        }
    }
    return found;
}

}  // namespace vantor
