#include "engine/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/fd_io.h"
#include "engine/process_shepherd.h"

extern char** environ;

namespace vantor {

namespace {

using std::chrono::steady_clock;

// Time left until the deadline as a timespec (zero when it has passed).
timespec remaining(MonoTime deadline) {
    const auto left = deadline - steady_clock::now();
    if (left <= steady_clock::duration::zero()) {
        return timespec{0, 0};
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

bool passed(MonoTime deadline) {
    return steady_clock::now() >= deadline;
}

// Waits for `events` on fd until the deadline: 1 ready, 0 timed out, -1 failed.
int wait_fd(int fd, short events, MonoTime deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const timespec left = remaining(deadline);
        const int n = ppoll(&p, 1, &left, nullptr);
        if (n > 0) {
            return 1;
        }
        if (n == 0) {
            if (passed(deadline)) {
                return 0;
            }
            continue;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

bool set_nonblocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Moves a descriptor that would collide with the standard streams above them.
bool lift_above_stdio(UniqueFd& fd) {
    if (fd.get() > STDERR_FILENO) {
        return true;
    }
    const int moved = fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) {
        return false;
    }
    fd.reset(moved);
    return true;
}

// The child's end and our end of one standard stream.
struct StreamEnds {
    UniqueFd child;
    UniqueFd ours;
};

// Opens the ends of one stream; `reading_child` is true for the child's standard input.
bool open_stream(const Stdio& stdio, bool reading_child, StreamEnds& ends) {
    if (stdio.mode == Stdio::Mode::null) {
        ends.child.reset(open("/dev/null", O_RDWR | O_CLOEXEC));
        return ends.child && lift_above_stdio(ends.child);
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    ends.child = reading_child ? std::move(read_end) : std::move(write_end);
    ends.ours = reading_child ? std::move(write_end) : std::move(read_end);
    return lift_above_stdio(ends.child) && lift_above_stdio(ends.ours) &&
           set_nonblocking(ends.ours.get());
}

// Blocks SIGPIPE in this thread for one write and drops a SIGPIPE that the write raised, so a
// closed pipe shows as EPIPE whatever the process-wide disposition.
class SigpipeGuard {
  public:
    SigpipeGuard() {
        sigemptyset(&pipe_set_);
        sigaddset(&pipe_set_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_);
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeGuard() {
        if (raised_ && !was_pending_) {
            const timespec zero{0, 0};
            while (sigtimedwait(&pipe_set_, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    void raised() { raised_ = true; }

  private:
    sigset_t pipe_set_;
    sigset_t old_;
    bool was_pending_ = false;
    bool raised_ = false;
};

}  // namespace

Result<Child, StartError> Child::start(const Command& command) {
    if (!command.program.is_absolute()) {
        return StartError{EINVAL};
    }

    // Everything the forked child touches is prepared here: after fork it may only make
    // async-signal-safe calls.
    const std::string program = command.program.string();
    std::vector<std::string> arg_store;
    arg_store.reserve(command.args.size() + 1);
    arg_store.push_back(program);
    arg_store.insert(arg_store.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv;
    for (auto& a : arg_store) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> env_store;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const bool replaced =
            std::any_of(command.env.begin(), command.env.end(), [&](const auto& added) {
                return entry.size() > added.first.size() && entry.starts_with(added.first) &&
                       entry[added.first.size()] == '=';
            });
        if (!replaced) {
            env_store.emplace_back(entry);
        }
    }
    for (const auto& [name, value] : command.env) {
        env_store.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& e : env_store) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    const std::optional<std::string> working_dir =
        command.working_dir ? std::optional<std::string>(command.working_dir->string())
                            : std::nullopt;

    std::array<StreamEnds, 3> streams;
    const std::array<const Stdio*, 3> modes{&command.in, &command.out, &command.err};
    for (int i = 0; i < 3; ++i) {
        if (!open_stream(*modes[i], i == 0, streams[i])) {
            return StartError{errno != 0 ? errno : EMFILE};
        }
    }

    // The shepherd's reports (start, then exit) and the parent's end request.
    int report_fds[2];
    if (pipe2(report_fds, O_CLOEXEC) != 0) {
        return StartError{errno};
    }
    UniqueFd report_read(report_fds[0]);
    UniqueFd report_write(report_fds[1]);
    int control_fds[2];
    if (pipe2(control_fds, O_CLOEXEC) != 0) {
        return StartError{errno};
    }
    UniqueFd control_read(control_fds[0]);
    UniqueFd control_write(control_fds[1]);
    if (!lift_above_stdio(report_write) || !lift_above_stdio(control_read) ||
        !set_nonblocking(control_write.get())) {
        return StartError{errno};
    }

    ShepherdSetup setup{};
    setup.parent = getpid();
    for (int i = 0; i < 3; ++i) {
        setup.streams[i] = streams[i].child.get();
    }
    setup.report = report_write.get();
    setup.control = control_read.get();
    setup.program = program.c_str();
    setup.argv = argv.data();
    setup.envp = envp.data();
    setup.working_dir = working_dir ? working_dir->c_str() : nullptr;

    // No signal handler of ours may run in the shepherd before it resets them.
    sigset_t all;
    sigset_t old_mask;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old_mask);
    const pid_t pid = fork();
    if (pid == 0) {
        run_shepherd(setup);
    }
    const int fork_errno = errno;
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    if (pid < 0) {
        return StartError{fork_errno};
    }

    Child child;
    child.pid_ = pid;
    report_write.reset();
    control_read.reset();
    for (auto& s : streams) {
        s.child.reset();
    }

    Record record{};
    const ssize_t got = read_full(report_read.get(), &record, sizeof record);
    const bool whole = got == static_cast<ssize_t>(sizeof record);
    if (!whole || record.kind != kStarted) {
        // The shepherd ends right after its report; reap it here.
        child.wait();
        if (whole && record.kind == kStartFailed && record.value != 0) {
            return StartError{record.value};
        }
        return StartError{ECHILD};
    }

    child.program_pid_ = record.value;
    // Optional: without a pidfd, waits poll waitpid.
    child.pidfd_.reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    set_nonblocking(report_read.get());
    child.report_ = std::move(report_read);
    child.control_ = std::move(control_write);
    child.in_ = std::move(streams[0].ours);
    child.out_ = std::move(streams[1].ours);
    child.err_ = std::move(streams[2].ours);
    return Result<Child, StartError>(std::move(child));
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      program_pid_(std::exchange(other.program_pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      control_(std::move(other.control_)),
      report_(std::move(other.report_)),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      status_(std::move(other.status_)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        kill_and_reap();
        pid_ = std::exchange(other.pid_, -1);
        program_pid_ = std::exchange(other.program_pid_, -1);
        pidfd_ = std::move(other.pidfd_);
        control_ = std::move(other.control_);
        report_ = std::move(other.report_);
        in_ = std::move(other.in_);
        out_ = std::move(other.out_);
        err_ = std::move(other.err_);
        status_ = std::move(other.status_);
    }
    return *this;
}

Child::~Child() {
    kill_and_reap();
}

namespace {

ExitStatus exit_status(int wstatus) {
    ExitStatus s;
    if (WIFEXITED(wstatus)) {
        s.code = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        s.signal = WTERMSIG(wstatus);
    }
    return s;
}

}  // namespace

void Child::reap_status(int wstatus) {
    // The program's own status as the shepherd reported it before exiting; the shepherd's
    // status only when it was ended from outside before it could report.
    Record record{};
    const ssize_t n = report_ ? read(report_.get(), &record, sizeof record) : -1;
    if (n == static_cast<ssize_t>(sizeof record) && record.kind == kExited) {
        status_ = exit_status(record.value);
    } else {
        status_ = exit_status(wstatus);
    }
    pidfd_.reset();
    report_.reset();
    control_.reset();
}

std::optional<ExitStatus> Child::try_wait() {
    if (status_ || pid_ < 0) {
        return status_;
    }
    int wstatus = 0;
    for (;;) {
        const pid_t r = waitpid(pid_, &wstatus, WNOHANG);
        if (r == pid_) {
            reap_status(wstatus);
            return status_;
        }
        if (r == 0) {
            return std::nullopt;
        }
        if (errno == EINTR) {
            continue;
        }
        // ECHILD: someone else reaped it; there is nothing left to wait for or kill.
        status_ = ExitStatus{};
        pidfd_.reset();
        control_.reset();
        return status_;
    }
}

std::optional<ExitStatus> Child::wait_until(MonoTime deadline) {
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (auto s = try_wait()) {
            return s;
        }
        if (passed(deadline)) {
            return std::nullopt;
        }
        if (pidfd_) {
            if (wait_fd(pidfd_.get(), POLLIN, deadline) < 0) {
                pidfd_.reset();
            }
        } else {
            const auto step =
                std::min<steady_clock::duration>(pause, deadline - steady_clock::now());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(step).count();
            timespec t{static_cast<time_t>(ns / 1'000'000'000),
                       static_cast<long>(ns % 1'000'000'000)};
            nanosleep(&t, nullptr);
            pause = std::min(pause * 2, std::chrono::milliseconds(20));
        }
    }
}

ExitStatus Child::wait() {
    while (!status_ && pid_ >= 0) {
        int wstatus = 0;
        const pid_t r = waitpid(pid_, &wstatus, 0);
        if (r == pid_) {
            reap_status(wstatus);
        } else if (r < 0 && errno != EINTR) {
            status_ = ExitStatus{};
            pidfd_.reset();
            control_.reset();
        }
    }
    return status_.value_or(ExitStatus{});
}

void Child::kill() {
    if (pid_ > 0 && !status_ && control_) {
        // A byte wakes the shepherd even while a copy of our end lingers in a process that
        // another thread is just forking; closing is the request itself.
        {
            SigpipeGuard guard;
            if (write(control_.get(), "k", 1) < 0 && errno == EPIPE) {
                guard.raised();
            }
        }
        control_.reset();
    }
}

void Child::kill_and_reap() {
    if (pid_ > 0 && !status_) {
        kill();
        wait();
    }
}

IoStatus write_all(int fd, std::string_view bytes, MonoTime deadline) {
    while (!bytes.empty()) {
        ssize_t n;
        {
            SigpipeGuard guard;
            n = write(fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EPIPE) {
                guard.raised();
            }
        }
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n == 0) {
            return IoStatus::failed;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return IoStatus::failed;
        }
        const int ready = wait_fd(fd, POLLOUT, deadline);
        if (ready == 0) {
            return IoStatus::timed_out;
        }
        if (ready < 0) {
            return IoStatus::failed;
        }
    }
    return IoStatus::ok;
}

ReadResult read_some(int fd, char* buffer, size_t max, MonoTime deadline, int exit_fd) {
    bool exited = false;
    for (;;) {
        if (passed(deadline)) {
            return {IoStatus::timed_out, 0};
        }
        const ssize_t n = read(fd, buffer, max);
        if (n > 0) {
            return {IoStatus::ok, static_cast<size_t>(n)};
        }
        if (n == 0) {
            return {IoStatus::end, 0};
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return {IoStatus::failed, 0};
        }
        if (exited) {
            return {IoStatus::end, 0};  // nothing left, and nobody left to write more
        }
        pollfd p[2] = {{fd, POLLIN, 0}, {exit_fd, POLLIN, 0}};
        const timespec left = remaining(deadline);
        const int ready = ppoll(p, exit_fd >= 0 ? 2 : 1, &left, nullptr);
        if (ready < 0 && errno != EINTR) {
            return {IoStatus::failed, 0};
        }
        if (ready > 0 && exit_fd >= 0 && p[1].revents != 0) {
            exited = true;  // read once more: the last bytes may still be waiting
        }
    }
}

RunResult run_to_exit(const Command& command, MonoTime deadline) {
    RunResult result;
    auto started = Child::start(command);
    if (!started) {
        result.outcome = RunResult::Outcome::not_started;
        result.start_errno = started.error().os_errno;
        return result;
    }
    Child& child = started.value();
    child.stdin_pipe().reset();

    struct Sink {
        UniqueFd* fd;
        const Stdio* stdio;
        std::string* text;
    };
    std::array<Sink, 2> sinks{Sink{&child.stdout_pipe(), &command.out, &result.out},
                              Sink{&child.stderr_pipe(), &command.err, &result.err}};
    char buffer[16384];
    auto fail = [&](RunResult::Outcome outcome) {
        child.kill_and_reap();
        result.outcome = outcome;
        result.status = child.status().value_or(ExitStatus{});
        return result;
    };

    for (;;) {
        std::array<pollfd, 2> polled{};
        std::array<Sink*, 2> polled_sinks{};
        nfds_t count = 0;
        for (auto& sink : sinks) {
            if (*sink.fd) {
                polled[count] = pollfd{sink.fd->get(), POLLIN, 0};
                polled_sinks[count] = &sink;
                ++count;
            }
        }
        if (count == 0) {
            break;
        }
        if (passed(deadline)) {
            return fail(RunResult::Outcome::timed_out);
        }
        const timespec left = remaining(deadline);
        const int n = ppoll(polled.data(), count, &left, nullptr);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(RunResult::Outcome::failed);
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (polled[i].revents == 0) {
                continue;
            }
            Sink& sink = *polled_sinks[i];
            const ssize_t got = read(sink.fd->get(), buffer, sizeof buffer);
            if (got == 0) {
                sink.fd->reset();
            } else if (got < 0) {
                if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                    return fail(RunResult::Outcome::failed);
                }
            } else if (sink.stdio->mode == Stdio::Mode::capture) {
                if (static_cast<size_t>(got) > sink.stdio->cap - sink.text->size()) {
                    return fail(RunResult::Outcome::too_large);
                }
                sink.text->append(buffer, static_cast<size_t>(got));
            }
        }
    }

    if (auto status = child.wait_until(deadline)) {
        result.outcome = RunResult::Outcome::exited;
        result.status = *status;
        return result;
    }
    return fail(RunResult::Outcome::timed_out);
}

}  // namespace vantor
