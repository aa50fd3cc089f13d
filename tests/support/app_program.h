#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vantor::test {

// One run of the built program with HOME in a temporary folder (XDG_CONFIG_HOME and
// XDG_DATA_HOME unset), no Codex and loopback Claude hosts only, then `env` on top (a missing
// value unsets the variable). Its stderr goes to a file of its own in `home`. Killed and reaped
// at the end unless it has ended.
class AppProgram {
  public:
    explicit AppProgram(const TempDir& home, std::vector<std::string> args = {},
                        std::map<std::string, std::optional<std::string>> env = {});
    ~AppProgram();
    AppProgram(const AppProgram&) = delete;
    AppProgram& operator=(const AppProgram&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status (128 + the signal for one that ended it) once the program has ended
    // within the limit.
    std::optional<int> wait_exit(std::chrono::milliseconds limit);
    std::string stderr_text() const { return read_file(stderr_path_); }

  private:
    std::filesystem::path stderr_path_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

}  // namespace vantor::test
