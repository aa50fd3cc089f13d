#include "engine/history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/paths.h"

namespace vantor {

namespace {

namespace fs = std::filesystem;

class UniqueFd {
  public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now and reports whether the close itself worked.
    bool close() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

// Reads up to `count` bytes at `offset`; stops early only at end of file.
bool pread_full(int fd, char* buf, size_t count, off_t offset, size_t& got) {
    got = 0;
    while (got < count) {
        ssize_t n = ::pread(fd, buf + got, count - got, offset + static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

bool write_full(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool append_to_file(const fs::path& path, const Sample& sample) {
    if (!path.parent_path().empty() && !ensure_private_dir(path.parent_path())) {
        return false;
    }
    std::string line;
    line.reserve(128);
    line.push_back('\n');  // dropped below unless the file ends inside a line
    append_sample_line(sample, line);

    UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) {
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return false;
    }
    std::string_view bytes(line);
    bytes.remove_prefix(1);
    if (st.st_size > 0) {
        char last = 0;
        size_t got = 0;
        if (!pread_full(fd.get(), &last, 1, st.st_size - 1, got) || got != 1) {
            return false;
        }
        if (last != '\n') {
            bytes = line;  // closes a line cut short by an earlier crash
        }
    }
    if (!write_full(fd.get(), bytes)) {
        return false;
    }
    return fd.close();
}

// Reads a history line straight into a Sample; refuses anything that is not exactly one
// object or five-element array of the sample's fields.
class SampleReader : public nlohmann::json_sax<nlohmann::json> {
  public:
    using json = nlohmann::json;

    enum class Field { t, s, sw, w, ww, other };

    std::optional<Sample> result() const {
        if (!done_ || !have_t_) {
            return std::nullopt;
        }
        return sample_;
    }

    bool null() override { return scalar(Kind::null, 0, 0, 0, nullptr); }
    bool boolean(bool) override { return scalar(Kind::boolean, 0, 0, 0, nullptr); }
    bool number_integer(json::number_integer_t v) override {
        return scalar(Kind::integer, v, 0, static_cast<double>(v), nullptr);
    }
    bool number_unsigned(json::number_unsigned_t v) override {
        return scalar(Kind::unsigned_integer, 0, v, static_cast<double>(v), nullptr);
    }
    bool number_float(json::number_float_t v, const json::string_t&) override {
        return scalar(Kind::floating, 0, 0, v, nullptr);
    }
    bool string(json::string_t& v) override { return scalar(Kind::string, 0, 0, 0, &v); }
    bool binary(json::binary_t&) override { return false; }

    bool start_object(std::size_t) override {
        if (depth_ == 0) {
            form_ = Form::object;
        } else if (!nested_allowed()) {
            return false;
        }
        ++depth_;
        return true;
    }
    bool key(json::string_t& k) override {
        if (depth_ != 1) {
            return true;
        }
        field_ = field_of(k);
        if (field_ == Field::other) {
            if (std::find(other_keys_.begin(), other_keys_.end(), k) != other_keys_.end()) {
                return false;
            }
            other_keys_.push_back(k);
            return true;
        }
        auto bit = 1u << static_cast<unsigned>(field_);
        if (seen_ & bit) {
            return false;  // a key given twice
        }
        seen_ |= bit;
        return true;
    }
    bool end_object() override { return close_level(); }
    bool start_array(std::size_t) override {
        if (depth_ == 0) {
            form_ = Form::array;
        } else if (!nested_allowed()) {
            return false;
        }
        ++depth_;
        return true;
    }
    bool end_array() override {
        if (depth_ == 1 && form_ == Form::array && index_ != 5) {
            return false;
        }
        return close_level();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    enum class Form { none, object, array };
    enum class Kind { null, boolean, integer, unsigned_integer, floating, string };

    static Field field_of(const std::string& k) {
        if (k == "t")
            return Field::t;
        if (k == "s")
            return Field::s;
        if (k == "sw")
            return Field::sw;
        if (k == "w")
            return Field::w;
        if (k == "ww")
            return Field::ww;
        return Field::other;
    }

    // Only the value of a foreign object key may be a nested structure.
    bool nested_allowed() const {
        if (depth_ > 1) {
            return true;
        }
        return form_ == Form::object && field_ == Field::other;
    }

    bool close_level() {
        --depth_;
        if (depth_ == 0) {
            done_ = true;
        }
        return true;
    }

    bool scalar(Kind kind, int64_t i, uint64_t u, double d, json::string_t* text) {
        if (depth_ == 0) {
            return false;  // a bare value is not a sample
        }
        if (depth_ > 1) {
            return true;  // inside a foreign value
        }
        Field field = field_;
        if (form_ == Form::array) {
            if (index_ >= 5) {
                return false;
            }
            static constexpr std::array<Field, 5> kOrder{Field::t, Field::s, Field::sw, Field::w,
                                                         Field::ww};
            field = kOrder[index_++];
        }
        switch (field) {
            case Field::t: {
                if (kind != Kind::string) {
                    return false;
                }
                auto t = parse_rfc3339(*text);
                if (!t) {
                    return false;
                }
                sample_.t = *t;
                have_t_ = true;
                return true;
            }
            case Field::s:
            case Field::w: {
                auto& slot = field == Field::s ? sample_.s : sample_.w;
                if (kind == Kind::null) {
                    slot.reset();
                    return true;
                }
                if (kind != Kind::integer && kind != Kind::unsigned_integer &&
                    kind != Kind::floating) {
                    return false;
                }
                slot = d;
                return true;
            }
            case Field::sw:
            case Field::ww: {
                auto& slot = field == Field::sw ? sample_.sw : sample_.ww;
                if (kind == Kind::null) {
                    slot.reset();
                    return true;
                }
                if (kind == Kind::integer) {
                    slot = i;
                    return true;
                }
                if (kind == Kind::unsigned_integer &&
                    u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
                    slot = static_cast<int64_t>(u);
                    return true;
                }
                return false;
            }
            case Field::other:
                return true;
        }
        return false;
    }

    Form form_ = Form::none;
    int depth_ = 0;
    Field field_ = Field::other;
    unsigned seen_ = 0;
    std::vector<std::string> other_keys_;
    size_t index_ = 0;
    bool have_t_ = false;
    bool done_ = false;
    Sample sample_;
};

bool in_percent_range(const std::optional<double>& v) {
    return !v || (*v >= 0 && *v <= 100);
}

}  // namespace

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
    SampleReader reader;
    if (!nlohmann::json::sax_parse(line, &reader)) {
        return std::nullopt;
    }
    return reader.result();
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
        UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) {
            return store;
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || st.st_size < 0) {
            return store;
        }
        const auto size = static_cast<std::uintmax_t>(st.st_size);
        off_t offset = 0;
        size_t want = static_cast<size_t>(size);
        if (size > kHistoryFileCap) {
            offset = static_cast<off_t>(size - kHistoryFileCap);
            want = kHistoryFileCap;
            char before = 0;
            size_t got = 0;
            if (!pread_full(fd.get(), &before, 1, offset - 1, got) || got != 1) {
                return store;
            }
            on_boundary = before == '\n';
        }
        tail.resize(want);
        size_t got = 0;
        if (!pread_full(fd.get(), tail.data(), want, offset, got)) {
            return store;
        }
        tail.resize(got);
    }

    std::string_view rest(tail);
    if (!on_boundary) {
        auto nl = rest.find('\n');
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    }
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (line.empty() || line.size() > kHistoryLineCap) {
            continue;
        }
        auto sample = parse_sample_line(line);
        if (!sample || sample->t < cutoff || sample->t > now || !in_percent_range(sample->s) ||
            !in_percent_range(sample->w)) {
            continue;
        }
        store.samples.push_back(std::move(*sample));
        if (store.samples.size() > kHistoryMaxSamples) {
            store.samples.pop_front();
        }
    }

    std::stable_sort(store.samples.begin(), store.samples.end(),
                     [](const Sample& a, const Sample& b) { return a.t < b.t; });
    auto last = std::unique(store.samples.begin(), store.samples.end(),
                            [](const Sample& a, const Sample& b) { return a.t == b.t; });
    store.samples.erase(last, store.samples.end());
    if (!store.samples.empty()) {
        store.last_written = store.samples.back();
    }
    (void)compact_history(store);
    return store;
}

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
    std::erase_if(store.samples, [&](const Sample& old) { return old.t < cutoff || old.t > now; });
    store.samples.push_back(sample);
    while (store.samples.size() > kHistoryMaxSamples) {
        store.samples.pop_front();
    }

    const auto& last = store.last_written;
    const bool due = !last || sample.s != last->s || sample.w != last->w || sample.t < last->t ||
                     whole_seconds_between(last->t, sample.t) >= kHistoryRewriteSeconds;
    if (!due) {
        return;
    }
    if (store.path && !append_to_file(*store.path, sample)) {
        return;  // the next reading decides again against the older line
    }
    store.last_written = sample;
    (void)compact_history(store);
}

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
    content.reserve(store.samples.size() * 96);
    for (const auto& sample : store.samples) {
        append_sample_line(sample, content);
    }
    return write_file_atomic(*store.path, content);
}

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

std::string serialize_sample(const Sample& sample) {
    return sample_to_json(sample).dump();
}

void append_sample_line(const Sample& sample, std::string& out) {
    out += serialize_sample(sample);
    out.push_back('\n');
}

}  // namespace vantor
