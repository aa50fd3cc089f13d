#pragma once

// Child processes for the whole program (the Codex app-server, the Keychain tool, the Claude Code
// version probe).
//
// - The program is an absolute path started with execve: never looked up on PATH, never run
//   through a shell. A file that cannot be executed (missing, a directory, no execute permission,
//   not an executable format) is a start failure carrying errno.
// - Every descriptor made here is close-on-exec.
// - Each child runs under a shepherd: a small process of its own between this program and the
//   child, which is the subreaper of the child's descendants. When the child exits, is killed,
//   or the thread that started it ends, the shepherd kills the child's process group and every
//   descendant (also one that left the group or the session, setsid) and reaps them all, so no
//   process of a child outlives it, and no pipe end it handed down stays open after it. This
//   process itself never becomes a subreaper and never reaps a child it did not start.
// - A child leads its own process group and gets SIGKILL when its shepherd ends; the shepherd
//   ends everything when the thread that started it ends (PR_SET_PDEATHSIG): keep a Child on the
//   thread that started it, which must outlive it.
// - A child gets exactly its three standard streams: every other descriptor is closed before it
//   starts, inherited ones included.
// - A Child that has not been reaped ends everything of it and reaps it when dropped.
// - Writes never raise SIGPIPE: a reader that went away is a failed write.
// - Deadlines are instants of the real monotonic clock (std::chrono::steady_clock).

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "base/unique_fd.h"

namespace vantor {

// How one standard stream of a child is connected.
struct Stdio {
    enum class Mode {
        null,     // the null device
        pipe,     // a pipe whose other end the caller gets from Child
        capture,  // a pipe that run_to_exit reads, keeping at most `cap` bytes
    };
    Mode mode = Mode::null;
    size_t cap = 0;

    static Stdio null_device() { return {Mode::null, 0}; }
    static Stdio pipe() { return {Mode::pipe, 0}; }
    static Stdio capture(size_t cap) { return {Mode::capture, cap}; }
};

struct Command {
    std::filesystem::path program;  // absolute; also the child's argv[0]
    std::vector<std::string> args;  // the arguments after argv[0]
    // The child's working directory; the program's own when absent. One that cannot be entered
    // is a start failure.
    std::optional<std::filesystem::path> working_dir;
    // Set on top of the program's own environment (replacing a variable of the same name).
    std::vector<std::pair<std::string, std::string>> env;
    Stdio in;
    Stdio out;
    Stdio err;
};

// How a reaped child ended.
struct ExitStatus {
    std::optional<int> code;  // the exit code when it exited
    int signal = 0;           // the signal that ended it, or 0
    bool success() const { return code == 0; }
};

// Why a child did not start: the errno of the failing step (execve, chdir, pipe, fork).
struct StartError {
    int os_errno = 0;
};

class Child {
  public:
    // Starts the command and returns once the program runs (execve succeeded) or failed.
    static Result<Child, StartError> start(const Command& command);

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();  // kill_and_reap()

    // The program's process id (it leads its own process group). Do not signal it: once it has
    // ended, its reaper may have freed the id for reuse; kill() ends it.
    pid_t pid() const { return program_pid_; }
    // Readable once the child and every process descended from it have ended; -1 when the
    // system offers no process descriptors.
    int exit_fd() const { return pidfd_.get(); }

    // Our ends of the streams started as Stdio::pipe or Stdio::capture (empty otherwise), in
    // non-blocking mode. Move them out or reset() them to close early.
    UniqueFd& stdin_pipe() { return in_; }
    UniqueFd& stdout_pipe() { return out_; }
    UniqueFd& stderr_pipe() { return err_; }

    // The status once the child has been reaped.
    const std::optional<ExitStatus>& status() const { return status_; }
    // Reaps the child if it has exited, without waiting.
    std::optional<ExitStatus> try_wait();
    // Waits for the exit until the deadline; nothing when the deadline passed first.
    std::optional<ExitStatus> wait_until(MonoTime deadline);
    // Waits for the exit without a limit.
    ExitStatus wait();
    // Ends the child and every process descended from it unless the child has been reaped: its
    // shepherd kills them all (SIGKILL) and then exits. Errors are ignored.
    void kill();
    // kill(), then wait().
    void kill_and_reap();

  private:
    Child() = default;
    void reap_status(int wstatus);

    pid_t pid_ = -1;          // the shepherd, which this object waits for
    pid_t program_pid_ = -1;  // the program, the shepherd's child
    UniqueFd pidfd_;          // the shepherd's
    UniqueFd control_;        // a byte or its end asks the shepherd to end everything
    UniqueFd report_;         // the shepherd's start and exit reports
    UniqueFd in_;
    UniqueFd out_;
    UniqueFd err_;
    std::optional<ExitStatus> status_;
};

enum class IoStatus {
    ok,
    end,        // end of input (the writer closed its end)
    timed_out,  // the deadline passed first
    failed,     // any other failure, a reader that went away included
};

// Writes every byte, waiting while the pipe is full and repeating interrupted writes. A write
// that takes no bytes is `failed`.
IoStatus write_all(int fd, std::string_view bytes, MonoTime deadline);

struct ReadResult {
    IoStatus status = IoStatus::failed;
    size_t count = 0;  // bytes read when `ok` (never 0 then)
};
// Reads at most `max` bytes once some are there. Once the deadline has passed nothing more is
// read, even when bytes are waiting. With an `exit_fd` (Child::exit_fd of the writer), the end
// comes as soon as the writer has ended and nothing is waiting, even if some other process
// still holds the pipe open.
ReadResult read_some(int fd, char* buffer, size_t max, MonoTime deadline, int exit_fd = -1);

// A command run to its end: captured streams read to their end, then the exit awaited.
struct RunResult {
    enum class Outcome {
        exited,       // `status` holds how; captured outputs are complete
        not_started,  // `start_errno` says why
        timed_out,    // the deadline passed first; the child was killed
        too_large,    // a captured stream passed its cap; the child was killed
        failed,       // reading or waiting failed; the child was killed
    };
    Outcome outcome = Outcome::failed;
    int start_errno = 0;
    ExitStatus status;
    std::string out;  // the captured standard output (at most its cap)
    std::string err;  // the captured standard error (at most its cap)
};
// Starts the command, reads its Stdio::capture streams until both end, then waits for the exit,
// all before the deadline. A Stdio::pipe input is closed at once; Stdio::pipe outputs are read
// and dropped. The child is always reaped before this returns.
RunResult run_to_exit(const Command& command, MonoTime deadline);

}  // namespace vantor
