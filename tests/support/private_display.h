#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vantor::test {

// An Xvfb server of its own (1280x720x24, no TCP, no reset), so that key grabs, a tray host and
// pointer grabs cannot meet those of tests running beside it. Stopped on destruction.
class PrivateDisplay {
  public:
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    bool ok() const { return !name_.empty(); }
    // ":N"
    const std::string& name() const { return name_; }

  private:
    pid_t pid_ = -1;
    std::string name_;
};

// Runs a program (searched in PATH) with arguments and waits for it; its exit status, or -1.
int run_program(const std::vector<std::string>& argv,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

// Starts a program in the background; its pid, or -1. The caller kills and reaps it.
pid_t start_program(const std::vector<std::string>& argv);

// Kills (SIGTERM, then SIGKILL after `grace`) and reaps a child started here.
void stop_program(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(3));

}  // namespace vantor::test
