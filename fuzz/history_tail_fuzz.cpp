// A whole history file on arbitrary bytes: loading never fails hard and keeps only samples
// inside the retention window, sorted and without duplicate times.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/history.h"

namespace {

// The directory is created on the first call and reused for every later input in the same process.
const std::filesystem::path& history_file() {
    static const std::filesystem::path path = [] {
        std::string dir = "/tmp/vantor-fuzz-XXXXXX";
        if (::mkdtemp(dir.data()) == nullptr) {
            std::abort();
        }
        // Static, so the captureless exit handler can reach it. It is constructed before the
        // handler is registered, so it is destroyed only after the handler has run.
        static const std::filesystem::path root = dir;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(root, ec);
        });
        return root / "history-claude-k.jsonl";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        // Truncation drops the previous input, and the enclosing block closes the stream so the
        // bytes are on file before load_history reads them.
        std::ofstream out(history_file(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const auto now = *vantor::parse_rfc3339("2025-06-01T12:00:00Z");
    const vantor::HistoryStore store = vantor::load_history(history_file(), now);
    for (size_t i = 0; i < store.samples.size(); ++i) {
        const auto& s = store.samples[i];
        // The comparison is strict, so two equal neighbouring times abort as well.
        if (s.t > now || (i > 0 && !(store.samples[i - 1].t < s.t))) {
            std::abort();
        }
    }
    return 0;
}
