// History file loading, recording a reading and the trends over a full store.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/history.h"
#include "engine/trends.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vantor;

// A fixed instant instead of the clock, so sample times and window keys come out the same on every
// run.
const UtcTime kNow = *parse_rfc3339("2025-06-01T12:00:00.123Z");
const UtcTime kSessionReset = kNow + 3h;
const UtcTime kWeeklyReset = kNow + 72h;

// Owns a fresh temporary directory for one benchmark. The destructor deletes the whole tree, so
// paths under it are valid only while the object lives, and a copy would delete the same directory
// twice.
class ScratchDir {
  public:
    ScratchDir() {
        std::string templ = (fs::temp_directory_path() / "vantor-bench-XXXXXX").string();
        // mkdtemp overwrites the trailing XXXXXX in place, so the string must be writable and
        // path_ can take it only after the call.
        if (::mkdtemp(templ.data()) == nullptr) {
            std::abort();
        }
        path_ = templ;
    }
    ~ScratchDir() {
        // With an error_code, a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

Sample sample_at(UtcTime t, int i) {
    // The session percentage climbs by 0.1 per step from 10.0 to 99.9 (i = 899) and restarts at i
    // = 900; the weekly one runs from 20.0 to 89.9 and restarts at 700. Neighbouring samples
    // therefore always differ.
    return Sample{t, 10 + (i % 900) / 10.0, window_key(kSessionReset), 20 + (i % 700) / 10.0,
                  window_key(kWeeklyReset)};
}

// A store of `count` samples 15 s apart, all in the current windows, oldest first.
HistoryStore full_store(size_t count) {
    HistoryStore store;
    for (size_t i = 0; i < count; ++i) {
        // The first sample is 15 * count seconds old and the last one 15 seconds old. The unsigned
        // count - i cannot wrap, because i stays below count.
        store.samples.push_back(
            sample_at(kNow - std::chrono::seconds(15 * (count - i)), static_cast<int>(i)));
    }
    // back() needs at least one sample, so count must not be 0.
    store.last_written = store.samples.back();
    return store;
}

// Exactly 4 MiB of written lines, the newest at the end; all of them within the last 8 days.
void BM_LoadHistoryFullFile(benchmark::State& state) {
    ScratchDir dir;
    const fs::path file = dir.path() / "history-claude-bench.jsonl";
    std::vector<std::string> newest_first;
    size_t total = 0;
    // Line lengths vary, so lines are added until their sum reaches the cap. Going backwards in
    // time fixes the newest line at 15 seconds old, however many lines are needed.
    for (int i = 0; total < kHistoryFileCap; ++i) {
        newest_first.push_back(
            serialize_sample(sample_at(kNow - std::chrono::seconds(15 * (i + 1)), i)) + "\n");
        total += newest_first.back().size();
    }
    std::string content;
    content.reserve(total);
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
        content += *it;
    }
    // Trims the overshoot from the front, which may leave the oldest line cut in the middle, while
    // the newest lines stay whole.
    content.erase(0, content.size() - kHistoryFileCap);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // first load.
    std::ofstream(file, std::ios::binary) << content;
    size_t kept = 0;
    for (auto _ : state) {
        HistoryStore store = load_history(file, kNow);
        kept = store.samples.size();
        benchmark::DoNotOptimize(store);
    }
    state.counters["samples"] = static_cast<double>(kept);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content.size()));
}
BENCHMARK(BM_LoadHistoryFullFile)->Unit(benchmark::kMillisecond);

// One reading into a full store whose percentage changed (so it is appended to the file),
// then both trends, as the refresh task does after every successful reading.
void BM_RecordSampleAndBothTrends(benchmark::State& state) {
    ScratchDir dir;
    HistoryStore store = full_store(kHistoryMaxSamples);
    store.path = dir.path() / "history-claude-bench.jsonl";
    UsageSnapshot snap = empty_snapshot("claude");
    UtcTime now = kNow;
    int i = 0;
    for (auto _ : state) {
        now += 15s;
        // Uses the same 0.1 steps as sample_at, so the percentages differ from those of the
        // previous iteration.
        snap.session = Meter{10 + (i % 900) / 10.0, kSessionReset, true, 300};
        snap.weekly = Meter{20 + (i % 700) / 10.0, kWeeklyReset, true, 10080};
        ++i;
        // The store carries over between iterations, so each trend works on what the earlier
        // recordings left in it.
        record_history_sample(store, snap, now);
        auto session = compute_trend(store, TrendWindow::session, snap.session, now);
        auto weekly = compute_trend(store, TrendWindow::weekly, snap.weekly, now);
        benchmark::DoNotOptimize(session);
        benchmark::DoNotOptimize(weekly);
    }
}
BENCHMARK(BM_RecordSampleAndBothTrends)->Unit(benchmark::kMicrosecond);

// An unchanged reading: memory only, no file access.
void BM_RecordUnchangedSample(benchmark::State& state) {
    HistoryStore store = full_store(kHistoryMaxSamples);
    store.path = "/nonexistent/history-claude-bench.jsonl";
    UsageSnapshot snap = empty_snapshot("claude");
    // full_store has set last_written; feeding its own percentages back is what makes the reading
    // unchanged.
    snap.session = Meter{store.last_written->s.value(), kSessionReset, true, 300};
    snap.weekly = Meter{store.last_written->w.value(), kWeeklyReset, true, 10080};
    store.last_written->t = kNow;
    UtcTime now = kNow;
    for (auto _ : state) {
        now += 1ms;  // never 600 s past the last line
        record_history_sample(store, snap, now);
        benchmark::DoNotOptimize(store);
    }
}
BENCHMARK(BM_RecordUnchangedSample)->Unit(benchmark::kMicrosecond);

// Argument 0 measures the session trend and 1 the weekly one, on a store built once outside the
// timed loop.
void BM_ComputeTrend20000(benchmark::State& state) {
    const HistoryStore store = full_store(kHistoryMaxSamples);
    const auto kind = state.range(0) == 0 ? TrendWindow::session : TrendWindow::weekly;
    const std::optional<Meter> meter = kind == TrendWindow::session
                                           ? Meter{50, kSessionReset, true, 300}
                                           : Meter{50, kWeeklyReset, true, 10080};
    for (auto _ : state) {
        auto trend = compute_trend(store, kind, meter, kNow);
        benchmark::DoNotOptimize(trend);
    }
}
BENCHMARK(BM_ComputeTrend20000)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"weekly"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
