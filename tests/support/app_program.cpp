/*
 * Runs the built program as a child with a controlled environment and its stderr in a file, then
 * polls for its exit or kills it.
 */
#include "support/app_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/app_binary.h"

namespace vantor::test {

namespace {
// Numbers the stderr files stderr-0, stderr-1 and so on, so runs sharing one home do not overwrite
// each other.
int runs = 0;
}  // namespace

AppProgram::AppProgram(const TempDir& home, std::vector<std::string> args,
                       std::map<std::string, std::optional<std::string>> env)
    : stderr_path_(home / ("stderr-" + std::to_string(runs++))) {
    pid_ = fork();
    if (pid_ == 0) {
        setenv("HOME", home.path().c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
        // No provider reaches anything: no Codex, no credentials, loopback hosts only.
        setenv("VANTOR_CODEX_BIN", (home / "no-codex").c_str(), 1);
        setenv("VANTOR_CLAUDE_API_BASE", "http://127.0.0.1:9", 1);
        setenv("VANTOR_CLAUDE_WEB_BASE", "http://127.0.0.1:9", 1);
        // Applied last, so a test can override or unset the values above.
        for (const auto& [name, value] : env) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        int fd = open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        std::vector<char*> argv;
        const std::string path = app_binary();
        argv.push_back(const_cast<char*>(path.c_str()));
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        // execv needs a null pointer at the end of the list.
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        // Reached only when execv failed. _exit skips the exit handlers and stream flushing
        // inherited from the test process.
        _exit(127);
    }
}

AppProgram::~AppProgram() {
    // A reaped pid may already belong to another process, so it must not be signalled.
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::optional<int> AppProgram::wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reaped_ = true;
    // Without WUNTRACED a status is an exit or a fatal signal; SIGKILL, number 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace vantor::test
