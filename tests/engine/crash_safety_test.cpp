// A writer killed at random moments never leaves the settings unreadable, and the next save
// leaves no temporary file behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "engine/settings.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

pid_t start_writer(const fs::path& dir) {
    const std::string helper = std::string(VANTOR_BINARY_DIR) + "/tests/crash_writer";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(helper.c_str(), helper.c_str(), dir.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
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
    std::uniform_int_distribution<int> delay_us(0, 20000);
    int saved_once = 0;
    for (int round = 0; round < 300; ++round) {
        const pid_t pid = start_writer(dir.path());
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer exited on its own: " << status;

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

}  // namespace
}  // namespace vantor
