/*
 * Runs real child processes through the engine and checks how they start, exchange data, hit
 * limits and end. Most tests build a Command with child_command, whose arguments are a list of
 * steps that the helper program carries out in order. Some hand it to run_to_exit, which covers
 * start, capture, deadline and exit in one call; others take a Child from Child::start and work
 * its pipes themselves. Expected values follow from the steps, so a changed step needs a changed
 * check.
 */
#include "engine/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/children.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::NoChildLeftTest;
using test::TempDir;

const fs::path kChild = fs::path(VANTOR_BINARY_DIR) / "tests" / "process_test_child";

// A deadline is a fixed point in time that starts running at this call, so each wait makes its own
// instead of sharing a stored one.
MonoTime in(std::chrono::milliseconds ms) {
    return std::chrono::steady_clock::now() + ms;
}

// Each stream may hold 1 << 20 = 1048576 bytes, far above what the tests print unless they set a
// smaller cap. Standard input keeps the Command default, which a test below expects to be
// /dev/null.
Command child_command(std::vector<std::string> args) {
    Command c;
    c.program = kChild;
    c.args = std::move(args);
    c.out = Stdio::capture(1 << 20);
    c.err = Stdio::capture(1 << 20);
    return c;
}

RunResult run_child(std::vector<std::string> args) {
    return run_to_exit(child_command(std::move(args)), in(10s));
}

// The temporary stream is destroyed at the end of its statement, so the file is written and closed
// before anything tries to run it. A file still open for writing would fail with ETXTBSY instead
// of the expected error.
void write_mode(const fs::path& path, const std::string& content, fs::perms perms) {
    std::ofstream(path, std::ios::binary) << content;
    fs::permissions(path, perms);
}

// Reads `count` bytes (or to the end) from a pipe.
std::string read_text(int fd, MonoTime deadline) {
    std::string text;
    char buf[4096];
    for (;;) {
        // All reads share one deadline, so it limits the whole text and not each chunk.
        const ReadResult r = read_some(fd, buf, sizeof buf, deadline);
        // End of data, timeout and failure all return what was gathered so far; callers notice a
        // short read only by comparing the text.
        if (r.status != IoStatus::ok) {
            return text;
        }
        text.append(buf, r.count);
    }
}

class ProcessTest : public NoChildLeftTest {
  protected:
    TempDir dir_;
};

// Start failures: nothing runs, errno says why, and no shell ever gets the file.
TEST_F(ProcessTest, FilesThatCannotBeExecutedDoNotStart) {
    const fs::path marker = dir_ / "ran";
    const fs::path shell_text = dir_ / "shell-text";
    // The execute bit is set, so only the missing #! line can stop this file. The marker would
    // appear if a shell ran the text.
    write_mode(shell_text, "touch " + marker.string() + "\n", fs::perms::owner_all);
    const fs::path plain = dir_ / "plain";
    // The literal is split because E is a hex digit and would otherwise be read as part of the \x
    // escape.
    write_mode(plain,
               "\x7f"
               "ELF",
               fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directory(dir_ / "a-directory");

    struct Case {
        const char* name;
        fs::path program;
        std::optional<fs::path> working_dir;
        int expected_errno;
    };
    // A missing program and a missing working directory both give ENOENT. The last row uses a
    // program that does exist, so there the error can only come from the directory.
    const Case cases[] = {
        {"missing file", dir_ / "missing", {}, ENOENT},
        {"directory", dir_ / "a-directory", {}, EACCES},
        {"no execute bit", plain, {}, EACCES},
        {"text without #! (never handed to a shell)", shell_text, {}, ENOEXEC},
        {"relative path", "process_test_child", {}, EINVAL},
        {"working directory missing", kChild, dir_ / "nowhere", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Command command;
        command.program = c.program;
        command.working_dir = c.working_dir;
        auto child = Child::start(command);
        ASSERT_FALSE(child.ok());
        EXPECT_EQ(child.error().os_errno, c.expected_errno);
        // The same command goes through both entry points: the errno from Child::start has to come
        // back unchanged as start_errno.
        const RunResult run = run_to_exit(command, in(5s));
        EXPECT_EQ(run.outcome, RunResult::Outcome::not_started);
        EXPECT_EQ(run.start_errno, c.expected_errno);
    }
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ProcessTest, RunCapturesBothStreamsAndTheExit) {
    RunResult r = run_child({"print", "5", "stderr", "3", "exit", "44"});
    // The outcome exited only says that the child ended by itself or by a signal; code 44 and
    // SIGKILL both count, and success() tells them from a clean exit.
    ASSERT_EQ(r.outcome, RunResult::Outcome::exited);
    EXPECT_EQ(r.out, "xxxxx");
    EXPECT_EQ(r.err, "xxx");
    EXPECT_EQ(r.status.code, 44);
    EXPECT_FALSE(r.status.success());

    r = run_child({"kill-self"});
    ASSERT_EQ(r.outcome, RunResult::Outcome::exited);
    EXPECT_EQ(r.status.code, std::nullopt);
    EXPECT_EQ(r.status.signal, SIGKILL);
    EXPECT_FALSE(r.status.success());

    r = run_child({});
    ASSERT_EQ(r.outcome, RunResult::Outcome::exited);
    EXPECT_TRUE(r.status.success());
}

TEST_F(ProcessTest, WorkingDirectoryEnvironmentAndNullInput) {
    setenv("VANTOR_PROCESS_TEST_KEPT", "kept", 1);
    setenv("VANTOR_PROCESS_TEST_REPLACED", "old", 1);
    // The zero-length prints add nothing, so the output is the directory alone.
    Command c = child_command({"cwd", "print", "0", "stderr", "0"});
    c.working_dir = dir_.path();
    RunResult r = run_to_exit(c, in(10s));
    // The child reports its directory with symbolic links resolved, so the expected path must be
    // resolved too.
    EXPECT_EQ(r.out, fs::canonical(dir_.path()).string());

    c = child_command({"env", "VANTOR_PROCESS_TEST_KEPT", "env", "VANTOR_PROCESS_TEST_REPLACED",
                       "env", "VANTOR_PROCESS_TEST_ADDED", "env", "VANTOR_PROCESS_TEST_REPLACEDX",
                       "stdin"});
    // REPLACED is a prefix of REPLACEDX, which must stay unset, so names have to match in full.
    // The value a=b shows that only the first equals sign separates name from value.
    c.env = {{"VANTOR_PROCESS_TEST_REPLACED", "new"}, {"VANTOR_PROCESS_TEST_ADDED", "a=b"}};
    r = run_to_exit(c, in(10s));
    EXPECT_EQ(r.out, "keptnewa=b<unset>/dev/null");
    unsetenv("VANTOR_PROCESS_TEST_KEPT");
    unsetenv("VANTOR_PROCESS_TEST_REPLACED");
}

TEST_F(ProcessTest, CaptureCapIsExactAndOverflowKillsTheChild) {
    Command c = child_command({"print", "1024"});
    c.out = Stdio::capture(1024);
    RunResult r = run_to_exit(c, in(10s));
    ASSERT_EQ(r.outcome, RunResult::Outcome::exited);
    EXPECT_EQ(r.out.size(), 1024u);

    // One byte over the cap of 1024. The sleep step would keep the child alive, so too_large
    // instead of timed_out shows that the overflow itself ended the run.
    c.args = {"print", "1025", "sleep"};
    r = run_to_exit(c, in(10s));
    EXPECT_EQ(r.outcome, RunResult::Outcome::too_large);
    EXPECT_LE(r.out.size(), 1024u);

    // Standard error has its own cap; a null stream is never read.
    c = child_command({"print", "70000", "stderr", "70000"});
    // 70000 bytes exceed the 65536 of a default Linux pipe, so a standard output that went to an
    // unread pipe would block the child before it reached standard error.
    c.out = Stdio::null_device();
    c.err = Stdio::capture(100);
    r = run_to_exit(c, in(10s));
    EXPECT_EQ(r.outcome, RunResult::Outcome::too_large);
}

TEST_F(ProcessTest, DeadlineKillsAHungChild) {
    // Taken before the deadline is computed, so a run that honours the deadline cannot measure
    // less than 200 ms.
    const auto start = std::chrono::steady_clock::now();
    RunResult r = run_to_exit(child_command({"sleep"}), in(200ms));
    EXPECT_EQ(r.outcome, RunResult::Outcome::timed_out);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// Whatever a child started, in its group or in a session of its own, ends with it: when it
// exits (so a process it left holding the pipe cannot keep the reading waiting), when it is
// killed at the deadline, and when it is dropped.
TEST_F(ProcessTest, NoDescendantOutlivesTheChild) {
    const fs::path pid_file = dir_ / "daemon.pid";
    // Gives 0 while the file is missing or still empty, so polling can begin before the daemon has
    // written its pid.
    const auto daemon_pid = [&] {
        const std::string text = fs::exists(pid_file) ? test::read_file(pid_file) : "";
        return text.empty() ? 0 : std::stoi(text);
    };
    // A started child has made its daemon once the pid is there.
    const auto await_daemon = [&] {
        // Running out of time is not reported here; the check for a positive pid after each row
        // catches it.
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (daemon_pid() == 0 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(2ms);
        }
    };

    // A grandchild of the same group holds standard output after the child exited.
    RunResult r = run_to_exit(child_command({"grandchild", "exit", "0"}), in(10s));
    EXPECT_EQ(r.outcome, RunResult::Outcome::exited);
    EXPECT_TRUE(r.status.success());
    // Empty output becomes 0 and fails the next check, where std::stoi would throw on an empty
    // string.
    const pid_t grandchild = std::stoi(r.out.empty() ? "0" : r.out);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(test::process_ended(grandchild));

    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::function<void(Command&)> run;
    };
    const Row rows[] = {
        {"exits, leaving a daemon on the pipe",
         {"escape", pid_file, "exit", "3"},
         [&](Command& c) {
             const RunResult run = run_to_exit(c, in(10s));
             EXPECT_EQ(run.outcome, RunResult::Outcome::exited);
             EXPECT_EQ(run.status.code, 3);
         }},
        {"hangs past the deadline",
         {"escape", pid_file, "sleep"},
         [&](Command& c) {
             EXPECT_EQ(run_to_exit(c, in(300ms)).outcome, RunResult::Outcome::timed_out);
         }},
        {"killed and reaped",
         {"escape", pid_file, "sleep"},
         [&](Command& c) {
             auto started = Child::start(c);
             // A failed assertion leaves only this lambda, and the loop below carries on with its
             // own checks.
             ASSERT_TRUE(started.ok());
             // Killing before the daemon exists would leave nothing to prove.
             await_daemon();
             started->kill_and_reap();
             EXPECT_EQ(started->status()->signal, SIGKILL);
         }},
        {"dropped",
         {"escape", pid_file, "sleep"},
         [&](Command& c) {
             // The local child is destroyed when the lambda returns, and that destruction is what
             // this row tests.
             auto started = Child::start(c);
             ASSERT_TRUE(started.ok());
             await_daemon();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A pid left from the previous row would end the wait at once and make the check look at
        // the wrong process.
        fs::remove(pid_file);
        Command c = child_command(row.args);
        c.in = Stdio::pipe();
        c.out = Stdio::pipe();
        row.run(c);
        const pid_t daemon = daemon_pid();
        ASSERT_GT(daemon, 0);
        // Gone already, not even left for anyone to reap.
        EXPECT_FALSE(fs::exists("/proc/" + std::to_string(daemon))) << daemon;
    }
}

TEST_F(ProcessTest, ChildSeesOnlyItsStreamsAndACleanSignalState) {
    // Not even a descriptor this process leaves inheritable reaches the child.
    UniqueFd inheritable(open("/dev/null", O_RDONLY));
    ASSERT_TRUE(inheritable);
    const std::set<int> expected{0, 1, 2};
    // Another child with open pipes must not leak them into this one.
    Command other = child_command({"sleep"});
    other.in = Stdio::pipe();
    // Stays in scope to the end of the test, so its pipe ends are open here while both helpers
    // below are started.
    auto running = Child::start(other);
    ASSERT_TRUE(running.ok());

    // Ignored signals and the blocked mask survive exec, so the child would inherit both unless
    // the start resets them.
    signal(SIGPIPE, SIG_IGN);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &block, &old);
    RunResult r = run_child({"fds"});
    const std::string fds = r.out;
    r = run_child({"signals", "pdeathsig", "pgroup"});
    // Restored before the checks, so a failed one cannot leave this process with the altered
    // signal state.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    signal(SIGPIPE, SIG_DFL);

    std::set<int> seen;
    std::istringstream list(fds);
    for (int fd; list >> fd;) {
        seen.insert(fd);
    }
    EXPECT_EQ(seen, expected) << fds;
    // SIGKILL is 9 on Linux, which makes the text clean9leader: clean signals, SIGKILL as parent
    // death signal, and a process group of its own.
    EXPECT_EQ(r.out, "clean" + std::to_string(SIGKILL) + "leader");
}

TEST_F(ProcessTest, PipesMoveDataBothWaysAgainstTheDeadline) {
    Command c = child_command({"drain"});
    c.in = Stdio::pipe();
    c.out = Stdio::pipe();
    auto started = Child::start(c);
    ASSERT_TRUE(started.ok());
    Child& child = started.value();
    // Far more than a pipe holds: write_all waits while the pipe is full.
    const std::string big(1 << 20, 'y');
    EXPECT_EQ(write_all(child.stdin_pipe().get(), big, in(10s)), IoStatus::ok);
    // Closing the write end gives the child its end of input. Without it the count would not come
    // and the next read would run to its deadline.
    child.stdin_pipe().reset();
    EXPECT_EQ(read_text(child.stdout_pipe().get(), in(10s)), std::to_string(big.size()));
    char buf[16];
    // read_text hides why it stopped; this read shows that it was the end of the stream and not a
    // timeout.
    EXPECT_EQ(read_some(child.stdout_pipe().get(), buf, sizeof buf, in(10s)).status, IoStatus::end);
    const auto status = child.wait_until(in(10s));
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->success());
}

TEST_F(ProcessTest, StalledPipesTimeOut) {
    Command c = child_command({"sleep"});
    c.in = Stdio::pipe();
    c.out = Stdio::pipe();
    auto started = Child::start(c);
    ASSERT_TRUE(started.ok());
    Child& child = started.value();
    const std::string big(1 << 20, 'y');
    EXPECT_EQ(write_all(child.stdin_pipe().get(), big, in(100ms)), IoStatus::timed_out);
    char buf[16];
    // The sleeping child holds its end open without writing, so the read must time out and not
    // report the end.
    EXPECT_EQ(read_some(child.stdout_pipe().get(), buf, sizeof buf, in(100ms)).status,
              IoStatus::timed_out);
    // An expired wait leaves the child running, so it still has to be killed afterwards.
    EXPECT_EQ(child.wait_until(in(100ms)), std::nullopt);
    child.kill_and_reap();
    ASSERT_TRUE(child.status().has_value());
    EXPECT_EQ(child.status()->signal, SIGKILL);
}

TEST_F(ProcessTest, WritingToAClosedPipeFailsWithoutSigpipe) {
    // The default action of SIGPIPE would end this test process.
    signal(SIGPIPE, SIG_DFL);
    Command c = child_command({"close-stdin", "print", "1", "sleep"});
    c.in = Stdio::pipe();
    c.out = Stdio::pipe();
    auto started = Child::start(c);
    ASSERT_TRUE(started.ok());
    Child& child = started.value();
    char buf[1];
    // This byte is printed after the child closed its input. Writing earlier could succeed,
    // because the pipe would still have a reader.
    ASSERT_EQ(read_some(child.stdout_pipe().get(), buf, 1, in(10s)).status, IoStatus::ok);
    EXPECT_EQ(write_all(child.stdin_pipe().get(), "hello", in(10s)), IoStatus::failed);
    sigset_t pending;
    sigpending(&pending);
    // The signal must not be left blocked and pending either, since it would strike once
    // unblocked.
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST_F(ProcessTest, DroppingAChildKillsAndReapsIt) {
    pid_t pid = 0;
    {
        auto started = Child::start(child_command({"sleep"}));
        ASSERT_TRUE(started.ok());
        pid = started->pid();
        // Shows the process was alive inside the scope, so its end below is due to the drop.
        ASSERT_FALSE(test::process_ended(pid));
    }
    EXPECT_TRUE(test::process_ended(pid));
}

TEST_F(ProcessTest, ChildDiesWithTheProcessThatStartedIt) {
    test::SubreaperScope reaper;
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t middle = fork();
    if (middle == 0) {
        auto started = Child::start(child_command({"sleep"}));
        // A failed start is sent as pid 0, which the parent rejects below.
        const pid_t pid = started.ok() ? started->pid() : 0;
        (void)!write(report[1], &pid, sizeof pid);
        _exit(0);  // no destructor runs: only the death signal can end the child
    }
    // With this copy open, the read would block forever if the middle process ended without
    // writing.
    close(report[1]);
    pid_t grandchild = 0;
    ASSERT_EQ(read(report[0], &grandchild, sizeof grandchild),
              static_cast<ssize_t>(sizeof grandchild));
    close(report[0]);
    ASSERT_GT(grandchild, 0);
    // The death signal acts on its own time after the middle process exits, so this waits instead
    // of checking once.
    EXPECT_TRUE(test::wait_process_ended(grandchild, 5s));
    EXPECT_TRUE(reaper.reap_adopted(5s));
}

}  // namespace
}  // namespace vantor
