/*
 * Checks how usage samples become text lines, how a bounded, recent part of a history file is
 * loaded, and when a new reading is appended. A load fills a store with samples in time order, the
 * path to append to and the last written sample. Recording then puts each reading into memory, but
 * adds a line to the file only if a percentage changed, 600 seconds passed or the clock went back,
 * so the tests compare memory, file and last written sample separately. The current time is passed
 * in as an argument, so hours or days go by without waiting.
 */
#include "engine/history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/special_files.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::TempDir;
using test::write_file;

// The parse result is dereferenced unchecked, so the text must be a valid RFC 3339 time.
UtcTime at(const char* text) {
    return *parse_rfc3339(text);
}

// Passed as the current time to loads and recordings, so age limits are exact to the nanosecond
// and do not depend on the machine's clock.
const UtcTime kNow = at("2025-06-01T12:00:00Z");
const UtcTime kReset = at("2025-06-01T15:00:00Z");

// Masks off the file type and keeps the permission bits. `stat` follows symbolic links, so a link
// would report the mode of its target; on failure the zeroed struct gives 0.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
}

// A last line without a line feed counts like any other, so this cannot show whether a file ends
// cleanly. Tests that care about that compare the raw bytes.
std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(p));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Uses the real serializer, so a file rewritten from memory can be compared byte for byte with the
// lines that were put in.
std::string line_at(UtcTime t, double s) {
    return serialize_sample(Sample{t, s, std::nullopt, std::nullopt, std::nullopt}) + "\n";
}

// A valid sample line (s = 3) of exactly `size` bytes.
std::string padded_line(const char* time, size_t size) {
    const std::string head = std::string(R"({"t":")") + time + R"(","s":3,"pad":")";
    // The 2 stands for the closing quote and brace. With a 20-character time the head is 41 bytes,
    // so a size of 1024 takes 981 filler characters. A size below head plus 2 would wrap around,
    // as `size_t` is unsigned.
    std::string line = head + std::string(size - head.size() - 2, 'p') + "\"}";
    EXPECT_EQ(line.size(), size);
    return line;
}

// Builds a snapshot with active meters; a missing percentage leaves that meter as the empty
// snapshot has it. The weekly reset is fixed, so a test can change the session's reset time on its
// own.
UsageSnapshot reading(std::optional<double> session, std::optional<double> weekly,
                      UtcTime session_reset = kReset) {
    UsageSnapshot snap = empty_snapshot("claude");
    if (session) {
        snap.session = Meter{*session, session_reset, true, 300};
    }
    if (weekly) {
        snap.weekly = Meter{*weekly, at("2025-06-05T00:00:00Z"), true, 10080};
    }
    return snap;
}

TEST(SampleLine, ExactFormat) {
    // In doubles 0.1 + 0.2 is not 0.3, and it takes all 17 digits to read the same value back.
    // 50.0 keeps its decimal point, while the integer fields have none.
    Sample full{at("2025-06-01T12:00:00.250Z"), 50.0, 5832, 0.1 + 0.2, -7};
    EXPECT_EQ(
        serialize_sample(full),
        R"({"t":"2025-06-01T12:00:00.250Z","s":50.0,"sw":5832,"w":0.30000000000000004,"ww":-7})");
    // Absent values are written as null instead of being left out, so a line always has the same
    // five keys. A whole second has no fraction.
    Sample bare{kNow, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(serialize_sample(bare),
              R"({"t":"2025-06-01T12:00:00Z","s":null,"sw":null,"w":null,"ww":null})");
    // JSON has no NaN, so it is written as null and reads back as an absent value. Seven
    // nanoseconds need nine fraction digits, where 250 ms above took three.
    Sample not_finite{at("2025-06-01T12:00:00.000000007Z"), NAN, std::nullopt, 12.5, std::nullopt};
    EXPECT_EQ(serialize_sample(not_finite),
              R"({"t":"2025-06-01T12:00:00.000000007Z","s":null,"sw":null,"w":12.5,"ww":null})");
    // Shortest digits: not 0.012070000000000001 or 59.434710896409356.
    Sample shortest{kNow, 0.01207, std::nullopt, 59.43471089640936, std::nullopt};
    EXPECT_EQ(
        serialize_sample(shortest),
        R"({"t":"2025-06-01T12:00:00Z","s":0.01207,"sw":null,"w":59.43471089640936,"ww":null})");

    // The buffer starts non-empty to show that the line is added at the end and earlier content
    // stays; compaction and the tests build whole files this way.
    std::string buffer = "x";
    append_sample_line(full, buffer);
    EXPECT_EQ(buffer, "x" + serialize_sample(full) + "\n");
    EXPECT_EQ(parse_sample_line(serialize_sample(full)), full);
    // The key is the reset time in whole 300-second steps. 15:00:00 falls on a step, so 299 s
    // later is still the same key and 300 s later would be the next one.
    EXPECT_EQ(window_key(kReset), unix_seconds(kReset) / 300);
    EXPECT_EQ(window_key(kReset + 299s), window_key(kReset));
}

TEST(SampleLine, AcceptedAndRefusedForms) {
    const Sample base{kNow, 10.0, 3, 20.0, 4};
    const Sample time_only{kNow, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    // An empty `expected` means that the line is refused. Unknown keys are skipped along with
    // whatever they hold, even repeated keys inside them, but a key repeated at the top level
    // refuses the line, known or not.
    struct Case {
        const char* line;
        // `s` and `w` take whole or fractional numbers, while `sw` and `ww` must be written as
        // integers that fit 64 bits: 3.0 is refused, and so is 9223372036854775808, one above the
        // maximum.
        std::optional<Sample> expected;
    } cases[] = {
        {R"({"t":"2025-06-01T12:00:00Z","s":10,"sw":3,"w":20.0,"ww":4})", base},
        {R"({"ww":4,"w":20,"sw":3,"s":10.0,"t":"2025-06-01T12:00:00Z"})", base},
        {R"(  {"t":"2025-06-01T14:00:00+02:00","s":10,"sw":3,"w":20,"ww":4}  )", base},
        {R"(["2025-06-01T12:00:00Z",10,3,20,4])", base},
        {R"(["2025-06-01T12:00:00Z",null,null,null,null])", time_only},
        {R"({"t":"2025-06-01T12:00:00Z"})", time_only},
        {R"({"t":"2025-06-01T12:00:00Z","s":null})", time_only},
        {R"({"t":"2025-06-01T12:00:00Z","x":{"s":1,"s":[2]},"y":[1,{"a":2}]})", time_only},
        {R"({"t":"2025-06-01T12:00:00Z","sw":-9223372036854775808,"ww":9223372036854775807})",
         Sample{kNow, std::nullopt, INT64_MIN, std::nullopt, INT64_MAX}},
        // Refused.
        {R"({"t":"2025-06-01T12:00:00Z","s":10,"s":11})", std::nullopt},
        {R"({"t":"2025-06-01T12:00:00Z","t":"2025-06-01T12:00:00Z"})", std::nullopt},
        {R"({"t":"2025-06-01T12:00:00Z","x":1,"x":2})", std::nullopt},
        {R"({"s":10})", std::nullopt},
        {R"({"t":null})", std::nullopt},
        {R"({"t":1748779200})", std::nullopt},
        {R"({"t":"yesterday"})", std::nullopt},
        {R"({"t":"2025-06-01T12:00:00Z","s":"10"})", std::nullopt},
        {R"({"t":"2025-06-01T12:00:00Z","w":true})", std::nullopt},
        {R"({"t":"2025-06-01T12:00:00Z","s":[10]})", std::nullopt},
        {R"({"t":"2025-06-01T12:00:00Z","sw":3.0})", std::nullopt},
        {R"({"t":"2025-06-01T12:00:00Z","ww":9223372036854775808})", std::nullopt},
        {R"({"t":"2025-06-01T12:00:00Z","sw":"3"})", std::nullopt},
        {R"(["2025-06-01T12:00:00Z",10,3,20])", std::nullopt},
        {R"(["2025-06-01T12:00:00Z",10,3,20,4,5])", std::nullopt},
        {R"([["2025-06-01T12:00:00Z"],10,3,20,4])", std::nullopt},
        {R"({"t":"2025-06-01T12:00:00Z"} {})", std::nullopt},
        {R"({"t":"2025-06-01T12:00:00Z")", std::nullopt},
        {R"("2025-06-01T12:00:00Z")", std::nullopt},
        {"null", std::nullopt},
        {"\xff", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parse_sample_line(c.line), c.expected);
    }
}

TEST(LoadHistory, NoPathOrNoFile) {
    auto memory = load_history(std::nullopt, kNow);
    EXPECT_FALSE(memory.path);
    EXPECT_TRUE(memory.samples.empty());

    TempDir dir;
    auto missing = load_history(dir / "history-claude-x.jsonl", kNow);
    // The path is kept although nothing exists there, because the first recorded sample creates
    // the file.
    EXPECT_EQ(missing.path, dir / "history-claude-x.jsonl");
    EXPECT_TRUE(missing.samples.empty());
    // With no last written sample there is nothing to compare with, so the first reading is
    // appended whatever its values.
    EXPECT_FALSE(missing.last_written);

    // A directory where the file should be cannot be read: an empty store all the same.
    fs::create_directory(dir / "history-claude-y.jsonl");
    EXPECT_TRUE(load_history(dir / "history-claude-y.jsonl", kNow).samples.empty());
}

TEST(LoadHistory, KeepsOnlyValidRecentSamplesSortedAndUnique) {
    TempDir dir;
    // This pair brackets the line limit: 1024 bytes without the line feed are accepted, and 11:11,
    // one byte longer, is missing from the expected list.
    const std::string line_1024 = padded_line("2025-06-01T11:10:00Z", 1024);
    const std::string line_1025 = padded_line("2025-06-01T11:11:00Z", 1025);
    const std::string content =
        line_at(kNow - 10min, 40) +         // kept, sorted later
        line_at(kNow - 1h, 5) +             // kept
        line_at(kNow - 1h, 6) +             // same time: the first one wins
        line_at(kNow + 1s, 7) +             // future
        line_at(kNow - 691200s - 1ns, 8) +  // older than 8 days
        line_at(kNow - 691200s, 9) +        // exactly 8 days: kept
        R"({"t":"2025-06-01T11:20:00Z","s":100.5})"
        "\n"  // out of range
        R"({"t":"2025-06-01T11:21:00Z","s":-1})"
        "\n"  // out of range
        R"({"t":"2025-06-01T11:22:00Z","w":101})"
        "\n"  // out of range
        R"({"t":"2025-06-01T11:23:00Z","s":100,"w":0})"
        "\n"  // edges: kept
        "\n\n" +
        line_1024 + "\n" + line_1025 + "\n" +
        R"({"t":"2025-06-01T11:24:00Z","s":10,"s":10})"
        "\n"  // duplicate key
        R"(["2025-06-01T11:25:00Z",11,1,null,null])"
        "\n"  // array form
        R"({"t":"2025-06-01T13:26:00+02:00","s":12})"
        "\n"  // offset: 11:26Z
        "garbage\n" +
        R"({"t":"2025-06-01T11:55:00Z","s":30})";  // last line without a line feed
    const fs::path file = write_file(dir / "h.jsonl", content);

    auto store = load_history(file, kNow);
    std::vector<std::pair<std::string, double>> got;
    for (const auto& s : store.samples) {
        // -99 lies outside the accepted range of 0 to 100, so a sample without `s` cannot pass for
        // a real reading.
        got.emplace_back(format_rfc3339(s.t), s.s.value_or(-99));
    }
    // Ordered by time, not by place in the file: 11:50 was the first line of the content and comes
    // second to last here.
    const std::vector<std::pair<std::string, double>> expected = {
        {"2025-05-24T12:00:00Z", 9},   {"2025-06-01T11:00:00Z", 5},  {"2025-06-01T11:10:00Z", 3},
        {"2025-06-01T11:23:00Z", 100}, {"2025-06-01T11:25:00Z", 11}, {"2025-06-01T11:26:00Z", 12},
        {"2025-06-01T11:50:00Z", 40},  {"2025-06-01T11:55:00Z", 30},
    };
    EXPECT_EQ(got, expected);
    ASSERT_TRUE(store.last_written);
    EXPECT_EQ(format_rfc3339(store.last_written->t), "2025-06-01T11:55:00Z");
    EXPECT_EQ(read_file(file), content);  // small files are never rewritten by a load
}

TEST(LoadHistory, KeepsTheNewestTwentyThousandInFileOrder) {
    TempDir dir;
    // Newest first in the file, so the cap drops the oldest lines of the file, not the oldest
    // times.
    std::string content;
    // At about 66 bytes a line this is some 1.3 MB, well under 4 MiB, so the count limit is what
    // drops samples here and not the size limit.
    for (int i = 0; i < 20005; ++i) {
        content += line_at(kNow - std::chrono::seconds(i + 1), 1);
    }
    auto store = load_history(write_file(dir / "h.jsonl", content), kNow);
    ASSERT_EQ(store.samples.size(), 20000u);
    // The first five lines of the file, 1 to 5 seconds old, are dropped. What is left runs from
    // 20005 to 6 seconds before now and is then sorted.
    EXPECT_EQ(store.samples.front().t, kNow - 20005s);
    EXPECT_EQ(store.samples.back().t, kNow - 6s);
    // The last written sample is the newest one by time. The last line of this file holds the
    // oldest time, so the two would differ if file order decided.
    EXPECT_EQ(store.last_written->t, kNow - 6s);
}

// A file of exactly `size` bytes: `first` as its first line, filler lines that never parse,
// and `last` as its last line.
std::string file_of_size(size_t size, const std::string& first, const std::string& last) {
    // Needs room for `first`, `last` and at least one byte between them, since the lengths below
    // are unsigned differences.
    std::string content = first;
    const std::string filler = std::string(999, '#') + "\n";
    while (content.size() + filler.size() + last.size() <= size) {
        content += filler;
    }
    // Fills the gap the 1000-byte filler lines leave, minus one byte for the line feed. With two
    // 66-byte lines in 4194304 bytes, 4194 fillers leave 172 bytes: 171 characters and the line
    // feed.
    content += std::string(size - content.size() - last.size() - 1, '#') + "\n";
    content += last;
    EXPECT_EQ(content.size(), size);
    return content;
}

TEST(LoadHistory, ReadsOnlyTheLastFourMebibytes) {
    TempDir dir;
    const std::string first = line_at(kNow - 2h, 1);
    const std::string last = line_at(kNow - 1h, 2);
    const std::string exact = file_of_size(4194304, first, last);

    // Exactly 4 MiB: read whole, first line included, and left as it is.
    const fs::path whole = write_file(dir / "whole.jsonl", exact);
    auto store = load_history(whole, kNow);
    ASSERT_EQ(store.samples.size(), 2u);
    EXPECT_EQ(store.samples.front().s, 1.0);
    // The limit itself is still allowed, so the load does not rewrite the file and the filler
    // stays.
    EXPECT_EQ(fs::file_size(whole), 4194304u);

    // One byte more: the tail starts in the middle of a line unless that byte is a line feed.
    const fs::path cut = write_file(dir / "cut.jsonl", "x" + exact);
    store = load_history(cut, kNow);
    // The tail begins exactly at the first sample, whose text would parse by itself. It is dropped
    // because the byte before it is not a line feed, which makes it the rest of a longer line.
    ASSERT_EQ(store.samples.size(), 1u);
    EXPECT_EQ(store.samples.front().s, 2.0);
    // Larger than the cap: rewritten from memory, private to the user.
    EXPECT_EQ(read_file(cut), last);
    EXPECT_EQ(mode_of(cut), 0600u);

    const fs::path boundary = write_file(dir / "boundary.jsonl", "\n" + exact);
    store = load_history(boundary, kNow);
    ASSERT_EQ(store.samples.size(), 2u);
    EXPECT_EQ(store.samples.front().s, 1.0);
    // With a line feed just before the tail the first line is known to be whole and is kept. The
    // rewrite still happens, and it discards the filler because only samples in memory are written
    // back.
    EXPECT_EQ(read_file(boundary), first + last);
}

TEST(LoadHistory, LongLastLineWithoutLineFeedIsSkipped) {
    TempDir dir;
    // The length limit must hold for an unterminated last line too, which is not ended by a line
    // feed like the others.
    const std::string tail = padded_line("2025-06-01T11:10:00Z", 1025);
    auto store = load_history(write_file(dir / "h.jsonl", line_at(kNow - 1h, 1) + tail), kNow);
    ASSERT_EQ(store.samples.size(), 1u);
    EXPECT_EQ(store.samples.front().s, 1.0);
}

TEST(RecordHistory, AppendRulesOverASequenceOfReadings) {
    TempDir dir;
    const fs::path file = dir / "data" / "sub" / "history-claude-k.jsonl";
    auto store = load_history(file, kNow);
    // Loading creates no directories; the first append makes both missing levels, private to the
    // user.
    ASSERT_FALSE(fs::exists(file.parent_path()));

    // Unchanged readings every 60 s: a line at the start and once 600 whole seconds passed.
    for (int i = 0; i <= 10; ++i) {
        record_history_sample(store, reading(20, 30), kNow + std::chrono::seconds(60 * i));
    }
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    EXPECT_EQ(mode_of(dir / "data"), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    // Memory takes all eleven readings, while the file gets those at 0 s and 600 s.
    EXPECT_EQ(store.samples.size(), 11u);
    auto lines = lines_of(file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], serialize_sample(store.samples[0]));
    EXPECT_EQ(lines[1], serialize_sample(store.samples[10]));
    EXPECT_EQ(store.samples[0].sw, window_key(kReset));

    UtcTime t = kNow + 600s;
    // 599.9 s later: not yet.
    record_history_sample(store, reading(20, 30), t + 599s + 900ms);
    // Elapsed time is counted in whole seconds, so 599.9 s counts as 599 and falls short of 600.
    EXPECT_EQ(lines_of(file).size(), 2u);
    // A new reset time alone (window key) is not news; a new percentage is, at once.
    t += 30s;
    // This is 30 s after the last written line but earlier than the reading just recorded, which
    // now lies in the future and leaves memory. The clock is still past the last written line, so
    // that alone causes no append.
    record_history_sample(store, reading(20, 30, kReset + 1h), t);
    EXPECT_EQ(lines_of(file).size(), 2u);
    // Only 31 s after the last line, yet written, because 20 became 21. Either percentage is
    // enough, as the next call shows with the weekly one.
    record_history_sample(store, reading(21, 30), t + 1s);
    EXPECT_EQ(lines_of(file).size(), 3u);
    record_history_sample(store, reading(21, 31), t + 2s);
    EXPECT_EQ(lines_of(file).size(), 4u);
    // A window that disappears or stops being active changes `s` too.
    record_history_sample(store, reading(std::nullopt, 31), t + 3s);
    EXPECT_EQ(lines_of(file).size(), 5u);
    UsageSnapshot inactive = reading(21, 31);
    inactive.session->active = false;
    record_history_sample(store, inactive, t + 4s);
    // An inactive window is stored as absent, although the snapshot still carries 21. The sample
    // thus has the same percentages as the line written a second earlier, and no sixth line
    // follows.
    EXPECT_FALSE(store.samples.back().s);
    EXPECT_FALSE(store.samples.back().sw);
    EXPECT_EQ(store.samples.back().w, 31.0);
    EXPECT_EQ(lines_of(file).size(), 5u);

    // What was appended reads back as the file's last sample.
    auto reloaded = load_history(file, t + 10s);
    ASSERT_TRUE(reloaded.last_written);
    // Compared with the last written sample and not the newest in memory, since the inactive
    // reading never reached the file.
    EXPECT_EQ(*reloaded.last_written, *store.last_written);
}

TEST(RecordHistory, ClockSetBackAppendsAtOnceAndPrunesTheFuture) {
    TempDir dir;
    const fs::path file = dir / "h.jsonl";
    auto store = load_history(file, kNow);
    for (int i = 0; i < 5; ++i) {
        record_history_sample(store, reading(20, 30), kNow + std::chrono::minutes(i));
    }
    ASSERT_EQ(lines_of(file).size(), 1u);

    // 11:04, an hour before the latest reading and also before the line written at 12:00. The
    // values are unchanged, so the negative elapsed time is what triggers the append.
    const UtcTime back = kNow + 4min - 1h;
    record_history_sample(store, reading(20, 30), back);
    EXPECT_EQ(lines_of(file).size(), 2u);
    // The five earlier samples are now in the future and are pruned from memory; their line stays
    // in the file.
    ASSERT_EQ(store.samples.size(), 1u);
    EXPECT_EQ(store.samples.front().t, back);

    // Eight days on, everything before is forgotten.
    record_history_sample(store, reading(20, 30), back + 691200s + 1s);
    ASSERT_EQ(store.samples.size(), 1u);
    EXPECT_EQ(store.samples.front().t, back + 691200s + 1s);
}

TEST(RecordHistory, ClosesALineCutShortBeforeAppending) {
    TempDir dir;
    // Lacks the closing brace, as after a write that stopped midway.
    const std::string partial = R"({"t":"2025-06-01T11:00:00Z","s":1)";
    const fs::path file = write_file(dir / "h.jsonl", line_at(kNow - 2h, 5) + partial);
    auto store = load_history(file, kNow);
    ASSERT_EQ(store.samples.size(), 1u);
    record_history_sample(store, reading(20, 30), kNow);
    // Without the added line feed the new sample would join the fragment, and the combined line
    // would not parse. The fragment itself stays in the file and is skipped by later loads.
    EXPECT_EQ(read_file(file), line_at(kNow - 2h, 5) + partial + "\n" +
                                   serialize_sample(store.samples.back()) + "\n");
    EXPECT_EQ(load_history(file, kNow).samples.size(), 2u);
}

TEST(RecordHistory, FailedAppendKeepsMemoryAndIsRetriedByTheNextReading) {
    TempDir dir;
    const fs::path data = dir / "data";
    const fs::path file = data / "h.jsonl";
    auto store = load_history(file, kNow);
    record_history_sample(store, reading(10, 30), kNow);
    ASSERT_EQ(lines_of(file).size(), 1u);

    // The directory's place is taken by a regular file: the append cannot happen.
    fs::rename(data, dir / "moved");
    write_file(data, "not a directory");
    record_history_sample(store, reading(20, 30), kNow + 60s);
    EXPECT_EQ(store.samples.size(), 2u);
    ASSERT_TRUE(store.last_written);
    // A failed append must not move the last written sample forward. Otherwise the next reading,
    // with the same values 60 s later, would look unchanged and not be written.
    EXPECT_EQ(store.last_written->t, kNow);

    // Once writable again, the next reading is compared with the older line and is written.
    fs::remove(data);
    fs::rename(dir / "moved", data);
    record_history_sample(store, reading(20, 30), kNow + 120s);
    auto lines = lines_of(file);
    // The sample whose append failed is not added later: the file goes from the first reading to
    // the third, while memory holds all three.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], serialize_sample(store.samples.back()));
    EXPECT_EQ(store.last_written->t, kNow + 120s);
    EXPECT_EQ(store.samples.size(), 3u);
}

TEST(RecordHistory, MemoryOnlyStoreFollowsTheSameRules) {
    HistoryStore store;
    record_history_sample(store, reading(10, 30), kNow);
    record_history_sample(store, reading(10, 30), kNow + 60s);
    ASSERT_TRUE(store.last_written);
    // Without a path the last written sample still moves by the append rules, so the repeated
    // reading 60 s later does not replace it.
    EXPECT_EQ(store.last_written->t, kNow);
    record_history_sample(store, reading(11, 30), kNow + 120s);
    EXPECT_EQ(store.last_written->t, kNow + 120s);
    EXPECT_EQ(store.samples.size(), 3u);
}

TEST(CompactHistory, RewritesFromMemoryOnceTheFileIsTooLarge) {
    TempDir dir;
    const std::string old_line = line_at(kNow - 2h, 5);
    const fs::path file =
        write_file(dir / "h.jsonl", file_of_size(4194304 - 40, old_line, line_at(kNow - 1h, 6)));
    // Makes the file readable by others, so that 0600 at the end shows the rewrite sets the mode
    // itself.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    auto store = load_history(file, kNow);
    ASSERT_EQ(store.samples.size(), 2u);
    // Having nothing to do counts as success.
    EXPECT_TRUE(compact_history(store));
    EXPECT_EQ(fs::file_size(file), 4194304u - 40);  // under the cap: untouched

    // The file is 40 bytes short of the limit and a sample line is longer than that. Recording
    // compacts by itself, without a separate call.
    record_history_sample(store, reading(20, 30), kNow);  // the append passes 4 MiB
    std::string expected;
    for (const auto& s : store.samples) {
        append_sample_line(s, expected);
    }
    EXPECT_EQ(read_file(file), expected);
    EXPECT_EQ(lines_of(file).size(), 3u);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(test::list_dir(dir.path()), "h.jsonl");
}

// A named pipe in place of a history file used to block the refresh task in open for ever. A
// pipe, directory or device there is refused at once and the store lives in memory for the run.
TEST(LoadHistory, SpecialFilesGiveAMemoryOnlyStoreAtOnce) {
    for (test::SpecialFile kind : test::kSpecialFiles) {
        SCOPED_TRACE(test::special_file_name(kind));
        TempDir dir;
        const fs::path file = dir / "history-claude-x.jsonl";
        test::place_special_file(file, kind);
        // The link's target is a bare file name, resolved from the link's own directory, so both
        // paths reach the same special file.
        fs::create_symlink(file.filename(), dir / "linked.jsonl");
        for (const fs::path& p : {file, dir / "linked.jsonl"}) {
            test::HangGuard guard("loading the history");
            auto store = load_history(p, kNow);
            // Unlike a missing file, a special one clears the path, so later recordings do not
            // touch it.
            EXPECT_FALSE(store.path) << p;
            EXPECT_TRUE(store.samples.empty());
            record_history_sample(store, reading(10, 30), kNow);
            ASSERT_TRUE(store.last_written);
            EXPECT_EQ(store.samples.size(), 1u);
        }
        EXPECT_TRUE(test::special_file_intact(file, kind));
    }
}

// Something put in the file's place after the load is refused by the append, at once, and told
// once; memory keeps the sample and the next reading tries again.
TEST(RecordHistory, SpecialFilesRefuseTheAppendAtOnce) {
    for (test::SpecialFile kind : test::kSpecialFiles) {
        SCOPED_TRACE(test::special_file_name(kind));
        TempDir dir;
        const fs::path file = dir / "h.jsonl";
        // Loaded while nothing is there, so the store keeps its path and the refusal has to come
        // from the append.
        auto store = load_history(file, kNow);
        ASSERT_EQ(store.path, file);
        if (test::place_special_file(file, kind) != test::Placed::own) {
            continue;  // never append to the system's own device
        }
        test::StderrCapture err;
        {
            test::HangGuard guard("appending to the history");
            record_history_sample(store, reading(10, 30), kNow);
            record_history_sample(store, reading(11, 30), kNow + 60s);
        }
        EXPECT_FALSE(store.last_written);
        EXPECT_EQ(store.samples.size(), 2u);
        EXPECT_TRUE(test::special_file_intact(file, kind));
        // Compared as a whole, so a second message for the second refused reading would fail the
        // test.
        EXPECT_EQ(err.text(), "Vantor: could not save " + file.string() + ": " +
                                  test::special_file_error(kind) + "\n");
    }
}

TEST(RecordHistory, AFailedAppendIsToldOnceUntilAnAppendSucceeds) {
    TempDir dir;
    const fs::path data = dir / "data";
    const fs::path file = data / "h.jsonl";
    auto store = load_history(file, kNow);
    const std::string line = "Vantor: could not save " + file.string() + ": Not a directory\n";
    test::StderrCapture err;

    // A regular file where the parent directory belongs makes the append fail with "Not a
    // directory".
    write_file(data, "not a directory");
    record_history_sample(store, reading(10, 30), kNow);
    record_history_sample(store, reading(11, 30), kNow + 60s);
    EXPECT_EQ(err.text(), line);

    fs::remove(data);
    // With the obstacle gone the append creates the directory again, and its success allows the
    // next failure to be reported.
    record_history_sample(store, reading(12, 30), kNow + 120s);
    record_history_sample(store, reading(13, 30), kNow + 180s);
    EXPECT_EQ(lines_of(file).size(), 2u);
    EXPECT_EQ(err.text(), line);

    fs::remove_all(data);
    write_file(data, "not a directory");
    // The percentage must differ from the last written 13: an unchanged reading after 60 s would
    // attempt no append and so report nothing.
    record_history_sample(store, reading(14, 30), kNow + 240s);
    EXPECT_EQ(err.text(), line + line);
}

// A linked history file is appended to through the link, and a compaction rewrites the link's
// target, so the link stays.
TEST(RecordHistory, ALinkedFileIsAppendedAndCompactedThroughTheLink) {
    TempDir dir;
    const std::string old_line = line_at(kNow - 2h, 5);
    const fs::path target = write_file(dir / "elsewhere" / "history.jsonl", old_line);
    const fs::path link = dir / "data" / "h.jsonl";
    fs::create_directories(link.parent_path());
    // A relative target is resolved from the link's directory, `data`, hence the step up.
    fs::create_symlink("../elsewhere/history.jsonl", link);

    auto store = load_history(link, kNow);
    ASSERT_EQ(store.samples.size(), 1u);
    record_history_sample(store, reading(20, 30), kNow);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(lines_of(target).size(), 2u);

    write_file(target, file_of_size(4194304 + 100, old_line, line_at(kNow - 1h, 6)));
    // The tail starts 100 bytes in, past the 66-byte old line and inside a filler line, so only
    // the newer sample is loaded and written back.
    store = load_history(link, kNow);
    EXPECT_TRUE(fs::is_symlink(link));
    // The link must keep its relative text too; replacing the link's own path would have turned it
    // into a regular file.
    EXPECT_EQ(fs::read_symlink(link), "../elsewhere/history.jsonl");
    std::string expected;
    for (const auto& s : store.samples) {
        append_sample_line(s, expected);
    }
    EXPECT_EQ(read_file(target), expected);
    EXPECT_EQ(test::list_dir(link.parent_path()), "h.jsonl");
}

}  // namespace
}  // namespace vantor
