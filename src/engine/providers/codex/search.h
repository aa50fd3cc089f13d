#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/providers/env_lookup.h"

namespace vantor {

// The target triple of the native executables that the Codex npm packages vendor for this build.
extern const std::string_view kCodexTargetTriple;

// The canonical path when `path` names a regular file with an execute bit whose first two bytes
// exist and are not "#!" (a launcher script); nothing otherwise.
std::optional<std::filesystem::path> native_executable_path(const std::filesystem::path& path);

// Appends D/codex/vendor/<triple>/codex/codex, then the same path for every entry of D whose
// name begins with "codex-", in listing order; then today's layouts: vendor/<triple>/bin/codex
// of D/codex and of each "codex-" entry, and both forms for each "codex-" entry of
// D/codex/node_modules/@openai (where npm may nest the platform package). A directory that
// cannot be listed adds no entries of its own.
void add_vendored_codex_candidates(const std::filesystem::path& dir,
                                   std::vector<std::filesystem::path>& candidates);

// Every place a Codex executable may be, in search order, unfiltered: for each absolute PATH
// entry its codex, its node_modules/@openai packages, its parent's lib/node_modules/@openai
// packages and, for a node_modules/.bin entry, the @openai packages beside it; the application
// bundles (macOS only); /opt/homebrew/bin/codex; /usr/local/bin/codex; $HOME/.local/bin/codex
// when HOME is absolute. Relative entries are skipped, so no program is ever run from the
// current directory.
std::vector<std::filesystem::path> codex_candidates(const EnvLookup& env);

// The native executables to try, in order, without repeats. When VANTOR_CODEX_BIN is set (even
// to an empty value) it is the only candidate.
std::vector<std::filesystem::path> find_codex_executables(const EnvLookup& env);

}  // namespace vantor
