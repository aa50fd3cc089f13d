#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/result.h"
#include "base/time.h"
#include "engine/snapshot.h"

namespace vantor {

// One reading of an account's session and weekly percentages.
struct Sample {
    UtcTime t{};
    std::optional<double> s;    // session percent; only for an active session meter
    std::optional<int64_t> sw;  // session window key; only with `s` and a reset time
    std::optional<double> w;    // weekly percent
    std::optional<int64_t> ww;  // weekly window key
    bool operator==(const Sample&) const = default;
};

// The samples of one provider's current account, and its history file.
struct HistoryStore {
    // The newest sample known to be in the file; decides the next append.
    std::optional<Sample> last_written;
    // Arrival order (sorted by time after loading).
    std::deque<Sample> samples;
    // Absent: memory only.
    std::optional<std::filesystem::path> path;
};

// Only the tail of a history file is read, and a larger file is rewritten from memory.
inline constexpr std::uintmax_t kHistoryFileCap = 4u * 1024 * 1024;
// Longer lines are damaged or foreign; skipping them bounds the parser's work.
inline constexpr size_t kHistoryLineCap = 1024;
inline constexpr size_t kHistoryMaxSamples = 20000;
// Samples older than this are forgotten (8 days).
inline constexpr int64_t kHistoryRetentionSeconds = 691200;
// An unchanged reading is written at most this often.
inline constexpr int64_t kHistoryRewriteSeconds = 600;

// The key of one usage window: Unix seconds of its reset time divided by 300, fraction dropped.
int64_t window_key(UtcTime resets_at);

// "history-{provider}-{key}.jsonl".
std::string history_file_name(std::string_view provider, std::string_view account_key);

// The store for an account, read tolerantly from the tail of its file. Without a path: an
// empty memory-only store. Never fails; an unreadable file gives an empty store that keeps
// the path, and a directory, named pipe or device in the file's place an empty memory-only one
// (it is never opened blocking).
HistoryStore load_history(const std::optional<std::filesystem::path>& path, UtcTime now);

// The sample of a successful reading taken at `now`: joins the memory and is appended to the
// file when it says something new. A failed append loses nothing in memory and is told once on
// standard error (until an append succeeds again).
void record_history_sample(HistoryStore& store, const UsageSnapshot& snapshot, UtcTime now);

// Rewrites the file from memory when it is larger than the cap.
Result<void, IoError> compact_history(const HistoryStore& store);

// The JSON object of one line: {"t":...,"s":...,"sw":...,"w":...,"ww":...}.
nlohmann::ordered_json sample_to_json(const Sample& sample);
// The compact text of one line, without its line feed: the same members, with each percent in
// the shortest digits that read back to the same value.
std::string serialize_sample(const Sample& sample);
// Appends the line and its line feed to `out`.
void append_sample_line(const Sample& sample, std::string& out);

// One line of a history file (object or array form); nothing when it is refused.
std::optional<Sample> parse_sample_line(std::string_view line);

}  // namespace vantor
