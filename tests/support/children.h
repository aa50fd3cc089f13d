#pragma once

#include <sys/types.h>

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

namespace vantor::test {

// Every process whose parent is this process, zombies included.
std::vector<pid_t> child_pids();

// True once the process no longer exists or has ended and waits to be reaped.
bool process_ended(pid_t pid);
// Waits until process_ended(pid) or the limit passes.
bool wait_process_ended(pid_t pid, std::chrono::milliseconds limit);

// Makes this process the reaper of its orphaned descendants while it lives, so a test can see
// (and reap) grandchildren that outlived their parent.
class SubreaperScope {
  public:
    SubreaperScope();
    ~SubreaperScope();
    SubreaperScope(const SubreaperScope&) = delete;
    SubreaperScope& operator=(const SubreaperScope&) = delete;
    // Reaps adopted children that have ended, waiting up to `limit` for them to end; true when
    // none is left.
    bool reap_adopted(std::chrono::milliseconds limit);
};

// A test that fails when it leaves a child process behind, not even a zombie.
class NoChildLeftTest : public ::testing::Test {
  protected:
    void TearDown() override { EXPECT_EQ(child_pids(), std::vector<pid_t>{}) << "child left"; }
};

}  // namespace vantor::test
