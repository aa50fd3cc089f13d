// Saves settings, or grows and compacts a history file, in an endless loop until killed.
//   crash_writer settings DIR
//   crash_writer history FILE
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "engine/history.h"
#include "engine/settings.h"

namespace {

[[noreturn]] void save_settings_forever(const std::filesystem::path& dir) {
    vantor::Settings settings = vantor::default_settings();
    for (unsigned long i = 0;; ++i) {
        settings.theme = "theme-" + std::to_string(i) + std::string(i % 4000, 'x');
        settings.alerts = (i % 2) == 0;
        (void)vantor::save_settings(dir / "settings.json", settings);
    }
}

[[noreturn]] void compact_history_forever(const std::filesystem::path& file) {
    const vantor::UtcTime now = vantor::system_clock().now_utc();
    vantor::HistoryStore store = vantor::load_history(file, now);
    std::string block;
    for (const auto& sample : store.samples) {
        vantor::append_sample_line(sample, block);
    }
    for (;;) {
        // Push the file past the cap with copies of its lines, then let compaction rewrite it.
        {
            std::ofstream out(file, std::ios::binary | std::ios::app);
            for (std::uintmax_t written = 0; written <= vantor::kHistoryFileCap;
                 written += block.size()) {
                out << block;
            }
        }
        (void)vantor::compact_history(store);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: crash_writer settings DIR | history FILE\n");
        return 2;
    }
    if (std::string_view(argv[1]) == "settings") {
        save_settings_forever(argv[2]);
    }
    compact_history_forever(argv[2]);
}
