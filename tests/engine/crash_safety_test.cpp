// Writers killed at random moments never leave the settings or a history file unreadable, and
// the next write of the same file leaves no temporary file behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "base/clock.h"
#include "engine/history.h"
#include "engine/settings.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 300;

// Starts the writer, kills it after a random delay and checks that it died by the signal.
void run_and_kill(const char* mode, const fs::path& target, std::mt19937& rng, int max_delay_us) {
    const std::string helper = std::string(VANTOR_BINARY_DIR) + "/tests/crash_writer";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(helper.c_str(), helper.c_str(), mode, target.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, max_delay_us)(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer exited on its own: " << status;
}

bool has_temporaries(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() == ".tmp") {
            return true;
        }
    }
    return false;
}

TEST(CrashSafety, SettingsSurviveSigkill) {
    test::TempDir dir;
    const fs::path settings = dir / "settings.json";
    std::mt19937 rng(12345);
    int saved_once = 0;
    for (int round = 0; round < kRounds; ++round) {
        run_and_kill("settings", dir.path(), rng, 20000);
        if (fs::exists(settings) || fs::exists(settings_backup_path(settings))) {
            ++saved_once;
            const bool main_ok = load_settings(settings).ok();
            const bool backup_ok = load_settings(settings_backup_path(settings)).ok();
            ASSERT_TRUE(main_ok || backup_ok) << "round " << round;
        }
        ASSERT_TRUE(save_settings(settings, default_settings()));
        ASSERT_FALSE(has_temporaries(dir.path()))
            << "round " << round << ": " << test::list_dir(dir.path());
    }
    EXPECT_GT(saved_once, 0);
}

TEST(CrashSafety, HistorySurvivesSigkillDuringCompaction) {
    test::TempDir dir;
    const fs::path file = dir / "history-claude-k.jsonl";
    const UtcTime now = system_clock().now_utc();
    std::string lines;
    for (int i = 200; i > 0; --i) {
        Sample s;
        s.t = now - std::chrono::minutes(i);
        s.s = i % 100;
        append_sample_line(s, lines);
    }
    test::write_file(file, lines);
    ASSERT_EQ(load_history(file, now).samples.size(), 200u);

    std::mt19937 rng(54321);
    for (int round = 0; round < kRounds / 3; ++round) {
        run_and_kill("history", file, rng, 60000);
        // Loading reads the tail and compacts an oversized file, so it is the next write too.
        const HistoryStore store = load_history(file, system_clock().now_utc());
        ASSERT_EQ(store.samples.size(), 200u) << "round " << round;
        ASSERT_FALSE(has_temporaries(dir.path()))
            << "round " << round << ": " << test::list_dir(dir.path());
    }
}

}  // namespace
}  // namespace vantor
