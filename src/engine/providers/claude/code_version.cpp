#include "engine/providers/claude/code_version.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "engine/providers/json_input.h"

namespace vantor {

namespace {

namespace fs = std::filesystem;

bool same_key(const std::optional<fs::path>& a, const std::optional<fs::path>& b) {
    if (!a || !b) {
        return !a && !b;
    }
    return a->native() == b->native() || *a == *b;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::vector<fs::path> version_candidates(const EnvLookup& env) {
    std::vector<std::string> dirs;
    if (auto path = env("PATH")) {
        size_t start = 0;
        for (;;) {
            const size_t colon = path->find(':', start);
            dirs.push_back(path->substr(start, colon - start));
            if (colon == std::string::npos) {
                break;
            }
            start = colon + 1;
        }
    }
    if (auto home = env("HOME")) {
        dirs.push_back((fs::path(*home) / ".local/bin").string());
    }
    dirs.emplace_back("/opt/homebrew/bin");
    dirs.emplace_back("/usr/local/bin");

    std::vector<fs::path> candidates;
    for (const auto& dir : dirs) {
        if (dir.empty() || dir.front() != '/') {
            continue;  // never run a program from a relative directory
        }
        fs::path candidate = fs::path(dir) / "claude";
        const bool listed = std::any_of(candidates.begin(), candidates.end(),
                                        [&](const fs::path& p) { return same_key(p, candidate); });
        if (!listed) {
            candidates.push_back(std::move(candidate));
        }
    }
    return candidates;
}

std::optional<std::string> run_version_command(const Command& command, MonoTime deadline,
                                               size_t cap) {
    Command c = command;
    c.in = Stdio::null_device();
    c.err = Stdio::null_device();
    c.out = Stdio::capture(cap);
    RunResult run = run_to_exit(c, deadline);
    if (run.outcome != RunResult::Outcome::exited || !run.status.success()) {
        return std::nullopt;
    }
    return std::move(run.out);
}

std::optional<std::string> parse_claude_code_version(std::string_view bytes) {
    if (bytes.size() > kVersionOutputCap || !is_valid_utf8(bytes)) {
        return std::nullopt;
    }
    while (!bytes.empty() && is_space(bytes.front())) {
        bytes.remove_prefix(1);
    }
    while (!bytes.empty() && is_space(bytes.back())) {
        bytes.remove_suffix(1);
    }
    constexpr std::string_view kSuffix = " (Claude Code)";
    if (bytes.size() > 13 && bytes.ends_with(kSuffix)) {
        bytes.remove_suffix(kSuffix.size());
    }
    if (bytes.size() >= 25) {
        return std::nullopt;
    }
    int parts = 0;
    size_t start = 0;
    for (;;) {
        const size_t dot = bytes.find('.', start);
        const std::string_view part = bytes.substr(start, dot - start);
        if (part.empty() || part.size() > 6 || !std::all_of(part.begin(), part.end(), [](char ch) {
                return ch >= '0' && ch <= '9';
            })) {
            return std::nullopt;
        }
        ++parts;
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    if (parts != 3) {
        return std::nullopt;
    }
    return std::string(bytes);
}

std::optional<std::string> claude_code_user_agent(std::optional<CodeVersionCache>& cache,
                                                  const std::optional<fs::path>& key,
                                                  const VersionProbeOptions& options) {
    const MonoTime now = options.clock->now_mono();
    if (cache && same_key(cache->source_path, key) &&
        std::chrono::duration_cast<std::chrono::seconds>(now - cache->checked_at).count() <=
            kVersionCacheSeconds) {
        return cache->user_agent;
    }

    const auto deadline = std::chrono::steady_clock::now() + options.budget;
    std::optional<std::string> version;
    for (const auto& candidate : version_candidates(options.env)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        Command command;
        command.program = candidate;
        command.args = {"--version"};
        command.working_dir = temp_folder(options.env);
        command.env = {{"DISABLE_AUTOUPDATER", "1"},
                       {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}};
        auto output = run_version_command(command, deadline);
        if (!output) {
            continue;
        }
        version = parse_claude_code_version(*output);
        if (version) {
            break;
        }
    }

    std::optional<std::string> user_agent;
    if (version) {
        user_agent = "claude-cli/" + *version + " (external, cli)";
    }
    cache = CodeVersionCache{key, user_agent, options.clock->now_mono()};
    return user_agent;
}

}  // namespace vantor
