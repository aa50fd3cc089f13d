#include "engine/process_shepherd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "base/fd_io.h"

namespace vantor {

namespace {

// Writes errno to the start-report pipe and ends the forked child.
[[noreturn]] void child_fail(int report_fd) {
    const int err = errno;
    write_full(report_fd, &err, sizeof err);
    _exit(127);
}

volatile sig_atomic_t g_shepherd_end = 0;

void shepherd_on_end(int) {
    g_shepherd_end = 1;
}

void shepherd_on_child(int) {}

void write_record(int fd, RecordKind kind, int32_t value) {
    const Record r{kind, value};
    write_full(fd, &r, sizeof r);
}

// Closes every descriptor from `low` to `high`, both included.
void close_span(int low, int high) {
    if (low > high) {
        return;
    }
#if defined(SYS_close_range)
    if (syscall(SYS_close_range, static_cast<unsigned>(low), static_cast<unsigned>(high), 0) == 0) {
        return;
    }
#endif
    rlimit lim{};
    const int top = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 65536
                        ? static_cast<int>(lim.rlim_cur) - 1
                        : 65535;
    for (int fd = low; fd <= std::min(high, top); ++fd) {
        close(fd);
    }
}

// Closes every descriptor above 2 except `keep_a` and `keep_b`.
void close_all_but(int keep_a, int keep_b) {
    const int a = std::min(keep_a, keep_b);
    const int b = std::max(keep_a, keep_b);
    close_span(3, a - 1);
    close_span(a + 1, b - 1);
    close_span(b + 1, INT_MAX);
}

// Calls f(pid) for every child of this (single-threaded) process, zombies included. False when
// the list cannot be read.
template <class F>
bool for_each_child(F f) {
    const int fd = open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buf[4096];
    pid_t pid = 0;
    bool in_number = false;
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] >= '0' && buf[i] <= '9') {
                pid = pid * 10 + (buf[i] - '0');
                in_number = true;
            } else if (in_number) {
                f(pid);
                pid = 0;
                in_number = false;
            }
        }
    }
    if (in_number) {
        f(pid);
    }
    close(fd);
    return true;
}

// The program itself, in the shepherd's fork: streams in place, a clean signal state, its own
// process group, then execve. Reports errno on `exec_report` when anything fails.
[[noreturn]] void exec_program(const ShepherdSetup& setup, pid_t shepherd, int exec_report) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        child_fail(exec_report);
    }
    if (getppid() != shepherd) {
        _exit(127);  // the shepherd already went away
    }
    setpgid(0, 0);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &dfl, nullptr);
    sigaction(SIGTERM, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (setup.working_dir != nullptr && chdir(setup.working_dir) != 0) {
        child_fail(exec_report);
    }
    execve(setup.program, setup.argv, setup.envp);
    child_fail(exec_report);
}

}  // namespace

[[noreturn]] void run_shepherd(const ShepherdSetup& setup) {
    struct sigaction act {};
    act.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) {
            sigaction(sig, &act, nullptr);  // none of the parent's handlers may run here
        }
    }
    act.sa_handler = shepherd_on_end;
    sigaction(SIGTERM, &act, nullptr);
    act.sa_handler = shepherd_on_child;
    sigaction(SIGCHLD, &act, nullptr);
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        const int err = errno;
        write_record(setup.report, kStartFailed, err);
        _exit(127);
    }
    if (getppid() != setup.parent) {
        _exit(127);  // the parent already went away
    }
    for (int i = 0; i < 3; ++i) {
        // The sources sit above 2, so dup2 never copies onto itself and clears close-on-exec.
        if (dup2(setup.streams[i], i) < 0) {
            const int err = errno;
            write_record(setup.report, kStartFailed, err);
            _exit(127);
        }
    }
    // Nothing of the parent stays open here: a pipe end of another child kept alive by the
    // shepherd would hold that child's reader for as long as this program runs.
    close_all_but(setup.report, setup.control);

    int exec_pipe[2];
    if (pipe2(exec_pipe, O_CLOEXEC) != 0) {
        const int err = errno;
        write_record(setup.report, kStartFailed, err);
        _exit(127);
    }
    const pid_t shepherd = getpid();
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    const pid_t program = _Fork();  // no fork handlers: this process is a copy mid-flight
#else
    const pid_t program = fork();
#endif
    if (program == 0) {
        close(exec_pipe[0]);
        exec_program(setup, shepherd, exec_pipe[1]);
    }
    const int fork_errno = errno;
    close(exec_pipe[1]);
    if (program < 0) {
        write_record(setup.report, kStartFailed, fork_errno);
        _exit(127);
    }
    // The exec pipe closes on a successful execve; anything on it is the errno of a failed step.
    int exec_errno = 0;
    const ssize_t got = read_full(exec_pipe[0], &exec_errno, sizeof exec_errno);
    close(exec_pipe[0]);
    if (got > 0) {
        while (waitpid(program, nullptr, 0) < 0 && errno == EINTR) {
        }
        const bool whole = got == static_cast<ssize_t>(sizeof exec_errno);
        write_record(setup.report, kStartFailed, whole && exec_errno != 0 ? exec_errno : ENOEXEC);
        _exit(127);
    }
    write_record(setup.report, kStarted, program);

    // The shepherd holds none of the program's streams, or their readers would never see the end.
    const int null_fd = open("/dev/null", O_RDWR);
    for (int i = 0; i < 3; ++i) {
        if (null_fd >= 0) {
            dup2(null_fd, i);
        } else {
            close(i);
        }
    }
    if (null_fd > 2) {
        close(null_fd);
    }

    sigset_t wake;
    sigfillset(&wake);
    sigdelset(&wake, SIGCHLD);
    sigdelset(&wake, SIGTERM);
    bool program_exited = false;
    while (g_shepherd_end == 0) {
        // The program is watched without reaping it, so its pid and group id stay its own
        // until its group has been killed.
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == program) {
            program_exited = true;
            break;
        }
        // Adopted processes that ended; the program's own exit is seen above.
        for_each_child([&](pid_t pid) {
            if (pid != program) {
                waitpid(pid, nullptr, WNOHANG);
            }
        });
        pollfd p{setup.control, POLLIN, 0};
        if (ppoll(&p, 1, nullptr, &wake) > 0) {
            break;  // the parent asked, or went away
        }
    }

    // End the program's group while the program is unreaped, then everything this process holds:
    // each killed process hands its own children to the shepherd, so repeat until none is left.
    kill(-program, SIGKILL);
    if (!program_exited) {
        kill(program, SIGKILL);
    }
    int program_status = 0;
    bool have_status = false;
    bool listed = true;
    for (;;) {
        if (listed) {
            // Each one is an unreaped child of ours, so its pid cannot name anyone else.
            listed = for_each_child([](pid_t pid) { kill(pid, SIGKILL); });
        }
        int status = 0;
        // Without the list (no /proc) only the program and its group can be ended: wait for the
        // program, reap what has ended, and leave what escaped them.
        const pid_t r = waitpid(-1, &status, listed || !have_status ? 0 : WNOHANG);
        if (r == program) {
            program_status = status;
            have_status = true;
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else if (r <= 0) {
            break;
        }
    }
    if (have_status) {
        write_record(setup.report, kExited, program_status);
    }
    _exit(0);
}

}  // namespace vantor
