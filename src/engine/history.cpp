/*
 * Keeps a provider's usage readings in memory and in a file of one JSON line per sample. Loading
 * reads the end of the file, drops lines that are damaged, too old or dated in the future, and
 * leaves the samples sorted by time. Recording adds each reading to memory but appends it to the
 * file only when it differs from the last written one or enough time has passed. Both paths finish
 * by rewriting an oversized file from memory, so the samples held there decide what survives.
 */
#include "engine/history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <simdjson.h>

#include "base/fd_io.h"
#include "base/json_number.h"
#include "base/paths.h"
#include "base/unique_fd.h"

namespace vantor {

namespace {

namespace fs = std::filesystem;

// Appends one line and, where needed, first ends a line that was cut short. An error from any step
// goes back to the caller, which then leaves `last_written` unchanged.
Result<void, IoError> append_to_file(const fs::path& path, const Sample& sample) {
    if (!path.parent_path().empty()) {
        // The helper reports only success or failure, so errno is cleared first; a value still 0
        // afterwards means no system call explained the failure, and ENOTDIR stands in for it.
        errno = 0;
        if (!ensure_private_dir(path.parent_path())) {
            // EEXIST is left over from a file in the directory's place.
            const int err = errno;
            return IoError::from_errno(err != 0 && err != EEXIST ? err : ENOTDIR);
        }
    }
    std::string line;
    line.reserve(128);
    line.push_back('\n');  // dropped below unless the file ends inside a line
    append_sample_line(sample, line);

    // Reading is needed to look at the last byte; O_APPEND sends the write to the current end of
    // the file, wherever that is by then.
    auto opened = open_regular_file(path, O_RDWR | O_APPEND | O_CREAT, 0600);
    if (!opened) {
        return std::move(opened).error();
    }
    UniqueFd fd = std::move(*opened);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return IoError::from_errno(errno);
    }
    std::string_view bytes(line);
    bytes.remove_prefix(1);
    // If the file ends in `"w":4` without a line feed, the new text starts with one. The torn line
    // then stands alone and is skipped on loading, instead of swallowing the new sample. An empty
    // file has no last byte to check.
    if (st.st_size > 0) {
        char last = 0;
        const ssize_t got = pread_full(fd.get(), &last, 1, st.st_size - 1);
        if (got < 0) {
            return IoError::from_errno(errno);
        }
        if (got != 1) {
            return IoError::from_errno(EIO);  // the file shrank under the append
        }
        if (last != '\n') {
            bytes = line;  // closes a line cut short by an earlier crash
        }
    }
    if (int err = write_full(fd.get(), bytes.data(), bytes.size())) {
        return IoError::from_errno(err);
    }
    // Closing can still report a delayed write error, so the append counts as done only after it.
    if (int err = fd.close()) {
        return IoError::from_errno(err);
    }
    return {};
}

// Accepts null or any JSON number and widens integers to double. Strings, booleans and nested
// values refuse the whole line. The 0 to 100 range is not checked here but in load_history.
bool read_percent(const simdjson::dom::element& value, std::optional<double>& out) {
    switch (value.type()) {
        case simdjson::dom::element_type::NULL_VALUE:
            out.reset();
            return true;
        case simdjson::dom::element_type::INT64:
            out = static_cast<double>(value.get_int64().value_unsafe());
            return true;
        case simdjson::dom::element_type::UINT64:
            out = static_cast<double>(value.get_uint64().value_unsafe());
            return true;
        case simdjson::dom::element_type::DOUBLE:
            out = value.get_double().value_unsafe();
            return true;
        default:
            return false;
    }
}

// Only whole numbers pass: 5666667 is taken, while 5666667.0 parses as a double and refuses the
// line.
bool read_window_key(const simdjson::dom::element& value, std::optional<int64_t>& out) {
    switch (value.type()) {
        case simdjson::dom::element_type::NULL_VALUE:
            out.reset();
            return true;
        case simdjson::dom::element_type::INT64:
            out = value.get_int64().value_unsafe();
            return true;
        default:
            return false;  // a fraction, or beyond the signed 64-bit range
    }
}

// `out` changes only when the value is a string that parses as a time.
bool read_time(const simdjson::dom::element& value, UtcTime& out) {
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS) {
        return false;
    }
    auto t = parse_rfc3339(text);
    if (!t) {
        return false;
    }
    out = *t;
    return true;
}

// The numeric values serve as bit positions in sample_of_object: t is bit 1, s 2, sw 4, w 8 and ww
// 16.
enum class Field : unsigned { t, s, sw, w, ww, other };

Field field_of(std::string_view key) {
    if (key == "t")
        return Field::t;
    if (key == "s")
        return Field::s;
    if (key == "sw")
        return Field::sw;
    if (key == "w")
        return Field::w;
    if (key == "ww")
        return Field::ww;
    return Field::other;
}

// Unknown fields count as read, so a line with extra members still loads.
bool read_field(Field field, const simdjson::dom::element& value, Sample& sample) {
    switch (field) {
        case Field::t:
            return read_time(value, sample.t);
        case Field::s:
            return read_percent(value, sample.s);
        case Field::sw:
            return read_window_key(value, sample.sw);
        case Field::w:
            return read_percent(value, sample.w);
        case Field::ww:
            return read_window_key(value, sample.ww);
        case Field::other:
            return true;
    }
    return false;
}

// Members may come in any order and all but `t` may be missing: an object with only `t` and `s`
// gives a sample whose other values are absent. A repeated key refuses the line, whether known or
// not, because it would be unclear which value counts.
std::optional<Sample> sample_of_object(const simdjson::dom::object& object) {
    Sample sample;
    unsigned seen = 0;
    // These views point into the parser's document, which stays valid until the next parse.
    std::vector<std::string_view> other_keys;
    for (const auto field : object) {
        const Field which = field_of(field.key);
        if (which == Field::other) {
            if (std::find(other_keys.begin(), other_keys.end(), field.key) != other_keys.end()) {
                return std::nullopt;  // a key given twice
            }
            other_keys.push_back(field.key);
            continue;
        }
        const unsigned bit = 1u << static_cast<unsigned>(which);
        if ((seen & bit) != 0 || !read_field(which, field.value, sample)) {
            return std::nullopt;
        }
        seen |= bit;
    }
    if ((seen & (1u << static_cast<unsigned>(Field::t))) == 0) {
        return std::nullopt;
    }
    return sample;
}

// The short form holds the five values by position, as [t, s, sw, w, ww]. An absent value must be
// written as null, since any other length is refused.
std::optional<Sample> sample_of_array(const simdjson::dom::array& array) {
    static constexpr std::array<Field, 5> kOrder{Field::t, Field::s, Field::sw, Field::w,
                                                 Field::ww};
    if (array.size() != kOrder.size()) {
        return std::nullopt;
    }
    Sample sample;
    size_t index = 0;
    for (const auto value : array) {
        if (!read_field(kOrder[index++], value, sample)) {
            return std::nullopt;
        }
    }
    return sample;
}

// Parses history lines one after another, reusing its buffers.
class SampleLineParser {
  public:
    // Returns a sample that owns its values, so it outlives the document, which the next call
    // overwrites.
    std::optional<Sample> parse(std::string_view line) {
        simdjson::dom::element doc;
        simdjson::error_code error;
        if (line.size() <= kHistoryLineCap) {
            // The parser reads up to SIMDJSON_PADDING bytes past the end of its input.
            std::memcpy(buffer_.data(), line.data(), line.size());
            error = parser_.parse(buffer_.data(), line.size(), false).get(doc);
        } else {
            // Passing true lets the parser make its own padded copy. Only parse_sample_line can
            // get here, as load_history skips lines over the cap.
            error = parser_.parse(line.data(), line.size(), true).get(doc);
        }
        if (error != simdjson::SUCCESS) {
            return std::nullopt;
        }
        switch (doc.type()) {
            case simdjson::dom::element_type::OBJECT:
                return sample_of_object(doc.get_object().value_unsafe());
            case simdjson::dom::element_type::ARRAY:
                return sample_of_array(doc.get_array().value_unsafe());
            default:
                return std::nullopt;
        }
    }

  private:
    simdjson::dom::parser parser_;
    std::array<char, kHistoryLineCap + simdjson::SIMDJSON_PADDING> buffer_{};
};

// An absent percent passes; a NaN fails, because its comparisons are false.
bool in_percent_range(const std::optional<double>& v) {
    return !v || (*v >= 0 && *v <= 100);
}

void append_percent(const std::optional<double>& v, std::string& out) {
    if (!v) {
        out += "null";
        return;
    }
    append_json_double(*v, out);
}

void append_key(const std::optional<int64_t>& v, std::string& out) {
    if (!v) {
        out += "null";
        return;
    }
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room.
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, *v).ptr;
    out.append(buf, end);
}

}  // namespace

// Reset times within the same 300-second step share a key: 1700000100 to 1700000399 all give
// 5666667, so a reset time that shifts by a few seconds inside the step still names the same
// window.
int64_t window_key(UtcTime resets_at) {
    return unix_seconds(resets_at) / 300;
}

std::string history_file_name(std::string_view provider, std::string_view account_key) {
    std::string name = "history-";
    name += provider;
    name += '-';
    name += account_key;
    name += ".jsonl";
    return name;
}

std::optional<Sample> parse_sample_line(std::string_view line) {
    return SampleLineParser().parse(line);
}

HistoryStore load_history(const std::optional<std::filesystem::path>& path, UtcTime now) {
    HistoryStore store;
    if (!path) {
        return store;
    }
    store.path = *path;
    const UtcTime cutoff = now - std::chrono::seconds(kHistoryRetentionSeconds);

    std::string tail;
    bool on_boundary = true;
    {
        // The descriptor lives only in this block, so the file is closed before compact_history
        // may replace it.
        auto opened = open_regular_file(*path, O_RDONLY);
        if (!opened) {
            if (opened.error().not_regular()) {
                // Appending to a pipe, device or directory is never right: memory only.
                store.path.reset();
            }
            return store;
        }
        UniqueFd fd = std::move(*opened);
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || st.st_size < 0) {
            return store;
        }
        const auto size = static_cast<std::uintmax_t>(st.st_size);
        off_t offset = 0;
        size_t want = static_cast<size_t>(size);
        // For a file of 5,000,000 bytes the offset is 805,696. The byte just before it tells
        // whether the tail starts on a fresh line or in the middle of one.
        if (size > kHistoryFileCap) {
            offset = static_cast<off_t>(size - kHistoryFileCap);
            want = kHistoryFileCap;
            char before = 0;
            if (pread_full(fd.get(), &before, 1, offset - 1) != 1) {
                return store;
            }
            on_boundary = before == '\n';
        }
        tail.resize(want);
        const ssize_t got = pread_full(fd.get(), tail.data(), want, offset);
        if (got < 0) {
            return store;
        }
        // The file may have shrunk since fstat; only the bytes really read are parsed.
        tail.resize(static_cast<size_t>(got));
    }

    std::string_view rest(tail);
    // Drops the rest of the line that the offset cut through. If no line feed follows, nothing
    // usable remains.
    if (!on_boundary) {
        auto nl = rest.find('\n');
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    }
    auto parser = std::make_unique<SampleLineParser>();
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (line.empty() || line.size() > kHistoryLineCap) {
            continue;
        }
        auto sample = parser->parse(line);
        // Samples exactly at the cutoff or at `now` are kept. Later ones are refused, since they
        // come from a clock that has since been set back.
        if (!sample || sample->t < cutoff || sample->t > now || !in_percent_range(sample->s) ||
            !in_percent_range(sample->w)) {
            continue;
        }
        store.samples.push_back(std::move(*sample));
        // Trimming while reading bounds the memory; it drops the earliest in file order, as
        // sorting comes later.
        if (store.samples.size() > kHistoryMaxSamples) {
            store.samples.pop_front();
        }
    }

    const auto by_time = [](const Sample& a, const Sample& b) { return a.t < b.t; };
    // Lines are out of order when the clock was set back between appends. The stable sort keeps
    // file order among equal times, so the removal of duplicates below keeps the line that came
    // first.
    if (!std::is_sorted(store.samples.begin(), store.samples.end(), by_time)) {
        std::stable_sort(store.samples.begin(), store.samples.end(), by_time);
    }
    auto last = std::unique(store.samples.begin(), store.samples.end(),
                            [](const Sample& a, const Sample& b) { return a.t == b.t; });
    store.samples.erase(last, store.samples.end());
    // Seeding this from the file keeps a restart from writing an unchanged reading again before
    // the rewrite interval is over.
    if (!store.samples.empty()) {
        store.last_written = store.samples.back();
    }
    (void)compact_history(store);
    return store;
}

// Updates memory first and the file second, so a failed append still leaves the reading in
// `samples`. A meter that is missing or inactive leaves its percent and key absent.
void record_history_sample(HistoryStore& store, const UsageSnapshot& snapshot, UtcTime now) {
    Sample sample;
    sample.t = now;
    if (snapshot.session && snapshot.session->active) {
        sample.s = snapshot.session->pct;
        if (snapshot.session->resets_at) {
            sample.sw = window_key(*snapshot.session->resets_at);
        }
    }
    if (snapshot.weekly && snapshot.weekly->active) {
        sample.w = snapshot.weekly->pct;
        if (snapshot.weekly->resets_at) {
            sample.ww = window_key(*snapshot.weekly->resets_at);
        }
    }

    const UtcTime cutoff = now - std::chrono::seconds(kHistoryRetentionSeconds);
    // Dropping samples later than `now` keeps the deque in time order after the clock was set
    // back.
    std::erase_if(store.samples, [&](const Sample& old) { return old.t < cutoff || old.t > now; });
    store.samples.push_back(sample);
    while (store.samples.size() > kHistoryMaxSamples) {
        store.samples.pop_front();
    }

    const auto& last = store.last_written;
    // With 42 percent last written at 10:00:00, another 42 is skipped at 10:09:59 and written at
    // 10:10:00, while 43 is written at once. A time before the last line is also due, or a clock
    // set back would silence the file until it caught up. A changed window key alone does not
    // count.
    const bool due = !last || sample.s != last->s || sample.w != last->w || sample.t < last->t ||
                     whole_seconds_between(last->t, sample.t) >= kHistoryRewriteSeconds;
    if (!due) {
        return;
    }
    if (store.path) {
        auto appended = append_to_file(*store.path, sample);
        report_save(*store.path, appended);
        if (!appended) {
            return;  // the next reading decides again against the older line
        }
    }
    // Reached after a successful append or, without a path, for memory only.
    store.last_written = sample;
    (void)compact_history(store);
}

// Having no path, no file or a file within the cap counts as success. A rewrite drops whatever is
// not in `samples`, including damaged and expired lines.
Result<void, IoError> compact_history(const HistoryStore& store) {
    if (!store.path) {
        return {};
    }
    struct stat st {};
    if (::stat(store.path->c_str(), &st) != 0) {
        return {};
    }
    if (static_cast<std::uintmax_t>(st.st_size) <= kHistoryFileCap) {
        return {};
    }
    std::string content;
    // An estimate of the line length that saves reallocations; longer lines still fit.
    content.reserve(store.samples.size() * 96);
    for (const auto& sample : store.samples) {
        append_sample_line(sample, content);
    }
    return write_file_atomic(*store.path, content);
}

// The ordered type keeps the members in insertion order, matching serialize_sample. A percent that
// is not finite becomes null, as JSON has no form for it.
nlohmann::ordered_json sample_to_json(const Sample& sample) {
    auto number_or_null = [](const std::optional<double>& v) {
        return v && std::isfinite(*v) ? nlohmann::ordered_json(*v)
                                      : nlohmann::ordered_json(nullptr);
    };
    auto integer_or_null = [](const std::optional<int64_t>& v) {
        return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["t"] = format_rfc3339(sample.t);
    out["s"] = number_or_null(sample.s);
    out["sw"] = integer_or_null(sample.sw);
    out["w"] = number_or_null(sample.w);
    out["ww"] = integer_or_null(sample.ww);
    return out;
}

// Builds the text by hand in the member order that the array form also uses; absent values are
// written as null, so all five members are present.
std::string serialize_sample(const Sample& sample) {
    std::string out;
    out.reserve(96);
    out += R"({"t":")";
    out += format_rfc3339(sample.t);  // digits, '-', ':', '.', 'T' and 'Z': nothing to escape
    out += R"(","s":)";
    append_percent(sample.s, out);
    out += R"(,"sw":)";
    append_key(sample.sw, out);
    out += R"(,"w":)";
    append_percent(sample.w, out);
    out += R"(,"ww":)";
    append_key(sample.ww, out);
    out.push_back('}');
    return out;
}

// Appending and compacting both write through here, so their lines have the same form. The closing
// line feed is what append_to_file later checks for.
void append_sample_line(const Sample& sample, std::string& out) {
    out += serialize_sample(sample);
    out.push_back('\n');
}

}  // namespace vantor
