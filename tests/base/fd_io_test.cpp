#include "base/fd_io.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Pipe make_pipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// `size` bytes of a pattern that shows a byte out of place.
std::string pattern(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>('a' + i % 23);
    }
    return text;
}

// Feeds `text` into a pipe a few bytes at a time with pauses, so the reader sees short reads,
// then closes the write end (the reader sees the end).
std::thread trickle(UniqueFd write_end, std::string text) {
    return std::thread([fd = std::move(write_end), text = std::move(text)]() mutable {
        for (size_t at = 0; at < text.size(); at += 7) {
            const size_t n = std::min<size_t>(7, text.size() - at);
            ASSERT_EQ(::write(fd.get(), text.data() + at, n), static_cast<ssize_t>(n));
            std::this_thread::sleep_for(1ms);
        }
        fd.reset();
    });
}

TEST(FdIo, ReadFullReadsToTheBufferOrTheEnd) {
    struct Case {
        const char* name;
        bool pipe;         // a pipe fed in pieces; otherwise a regular file
        size_t available;  // bytes before the end
        size_t wanted;     // the buffer's size
    };
    const Case cases[] = {
        {"pipe, exactly the buffer", true, 100, 100},
        {"pipe, more than the buffer", true, 150, 100},
        {"pipe, ends short", true, 40, 100},
        {"pipe, ends at once", true, 0, 100},
        {"file, exactly the buffer", false, 100, 100},
        {"file, more than the buffer", false, 150, 100},
        {"file, ends short", false, 40, 100},
        {"file, empty", false, 0, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = pattern(c.available);
        const size_t expected = std::min(c.available, c.wanted);
        TempDir dir;
        UniqueFd input;
        std::thread writer;
        if (c.pipe) {
            Pipe p = make_pipe();
            input = std::move(p.read);
            writer = trickle(std::move(p.write), text);
        } else {
            input.reset(::open(test::write_file(dir / "f", text).c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_TRUE(input);
        }
        std::string buffer(c.wanted, '\0');
        const ssize_t got = read_full(input.get(), buffer.data(), buffer.size());
        // What follows is left for the next read.
        std::string rest;
        char chunk[64];
        ssize_t n;
        while ((n = ::read(input.get(), chunk, sizeof chunk)) > 0) {
            rest.append(chunk, static_cast<size_t>(n));
        }
        if (writer.joinable()) {
            writer.join();
        }
        ASSERT_EQ(got, static_cast<ssize_t>(expected));
        EXPECT_EQ(buffer.substr(0, expected), text.substr(0, expected));
        EXPECT_EQ(rest, text.substr(expected));
    }
}

TEST(FdIo, PreadFullReadsAtTheOffsetAndLeavesThePosition) {
    TempDir dir;
    const std::string text = pattern(300);
    UniqueFd file(::open(test::write_file(dir / "f", text).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file);
    ASSERT_EQ(::lseek(file.get(), 5, SEEK_SET), 5);
    struct Case {
        off_t offset;
        size_t wanted;
        size_t expected;
    };
    const Case cases[] = {
        {0, 300, 300}, {120, 100, 100}, {250, 100, 50}, {300, 10, 0}, {400, 10, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        std::string buffer(c.wanted, '\0');
        ASSERT_EQ(pread_full(file.get(), buffer.data(), buffer.size(), c.offset),
                  static_cast<ssize_t>(c.expected));
        if (c.expected > 0) {
            EXPECT_EQ(buffer.substr(0, c.expected),
                      text.substr(static_cast<size_t>(c.offset), c.expected));
        }
        EXPECT_EQ(::lseek(file.get(), 0, SEEK_CUR), 5);
    }
}

TEST(FdIo, WriteFullWritesEverything) {
    // A pipe takes a large buffer in many pieces while the other end drains it.
    const std::string text = pattern(1 << 20);
    Pipe p = make_pipe();
    std::string received;
    std::thread reader([&] {
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(p.read.get(), chunk, sizeof chunk)) > 0) {
            received.append(chunk, static_cast<size_t>(n));
        }
    });
    EXPECT_EQ(write_full(p.write.get(), text.data(), text.size()), 0);
    p.write.reset();
    reader.join();
    EXPECT_EQ(received, text);

    TempDir dir;
    const auto path = dir / "f";
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(file);
    EXPECT_EQ(write_full(file.get(), text.data(), text.size()), 0);
    EXPECT_EQ(write_full(file.get(), text.data(), 0), 0);
    file.reset();
    EXPECT_EQ(test::read_file(path), text);
}

TEST(FdIo, FailuresCarryTheirErrno) {
    // A pipe nobody reads any more: EPIPE (with SIGPIPE ignored, as a caller that writes to
    // pipes arranges).
    struct sigaction ignore {};
    struct sigaction old {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old), 0);
    Pipe p = make_pipe();
    p.read.reset();
    const std::string text = pattern(10);
    EXPECT_EQ(write_full(p.write.get(), text.data(), text.size()), EPIPE);
    sigaction(SIGPIPE, &old, nullptr);

    // A descriptor opened the other way round, and one that is not open.
    TempDir dir;
    const auto path = test::write_file(dir / "f", text);
    UniqueFd read_only(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd write_only(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    char buffer[10];
    EXPECT_EQ(write_full(read_only.get(), text.data(), text.size()), EBADF);
    errno = 0;
    EXPECT_EQ(read_full(write_only.get(), buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(pread_full(write_only.get(), buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(write_full(-1, text.data(), text.size()), EBADF);
}

// A SIGALRM handler that does nothing and does not restart calls, so a blocked read or write it
// lands in returns EINTR (or a short count); restores the old handler when dropped.
class InterruptingAlarm {
  public:
    InterruptingAlarm() {
        struct sigaction act {};
        act.sa_handler = [](int) { ++count_; };
        act.sa_flags = 0;
        sigemptyset(&act.sa_mask);
        sigaction(SIGALRM, &act, &old_);
    }
    ~InterruptingAlarm() { sigaction(SIGALRM, &old_, nullptr); }
    InterruptingAlarm(const InterruptingAlarm&) = delete;
    InterruptingAlarm& operator=(const InterruptingAlarm&) = delete;

    // Signals `thread` every few milliseconds until `done` is set or `times` signals were sent.
    static void pester(std::thread& thread, const std::atomic<bool>& done, int times) {
        for (int i = 0; i < times && !done; ++i) {
            std::this_thread::sleep_for(20ms);
            pthread_kill(thread.native_handle(), SIGALRM);
        }
    }
    static int count() { return count_; }

  private:
    struct sigaction old_ {};
    static inline std::atomic<int> count_{0};
};

TEST(FdIo, InterruptedCallsAreRetried) {
    InterruptingAlarm alarm;

    // The signal does interrupt a blocked read here: a bare read returns EINTR.
    {
        Pipe p = make_pipe();
        std::atomic<bool> done{false};
        ssize_t n = 0;
        int err = 0;
        std::thread reader([&] {
            char c;
            n = ::read(p.read.get(), &c, 1);
            err = errno;
            done = true;
        });
        InterruptingAlarm::pester(reader, done, 500);
        if (!done) {
            p.write.reset();  // the signal never landed: let the read end
        }
        reader.join();
        ASSERT_EQ(n, -1);
        ASSERT_EQ(err, EINTR);
    }

    // read_full blocked on an empty pipe sits out the signals and returns the whole buffer.
    {
        Pipe p = make_pipe();
        const std::string text = pattern(64);
        std::atomic<bool> done{false};
        std::string buffer(text.size(), '\0');
        ssize_t got = 0;
        std::thread reader([&] {
            got = read_full(p.read.get(), buffer.data(), buffer.size());
            done = true;
        });
        const int before = InterruptingAlarm::count();
        InterruptingAlarm::pester(reader, done, 5);
        ASSERT_EQ(::write(p.write.get(), text.data(), 10), 10);
        InterruptingAlarm::pester(reader, done, 5);
        ASSERT_EQ(::write(p.write.get(), text.data() + 10, text.size() - 10),
                  static_cast<ssize_t>(text.size() - 10));
        reader.join();
        EXPECT_GE(InterruptingAlarm::count() - before, 10);
        EXPECT_EQ(got, static_cast<ssize_t>(text.size()));
        EXPECT_EQ(buffer, text);
    }

    // write_full blocked on a full pipe sits out the signals and delivers every byte.
    {
        Pipe p = make_pipe();
        const int flags = fcntl(p.write.get(), F_GETFL);
        ASSERT_EQ(fcntl(p.write.get(), F_SETFL, flags | O_NONBLOCK), 0);
        size_t filled = 0;
        while (::write(p.write.get(), "x", 1) == 1) {
            ++filled;
        }
        ASSERT_EQ(errno, EAGAIN);
        ASSERT_EQ(fcntl(p.write.get(), F_SETFL, flags), 0);

        const std::string text = pattern(256 * 1024);
        std::atomic<bool> done{false};
        int result = -1;
        std::thread writer([&] {
            result = write_full(p.write.get(), text.data(), text.size());
            done = true;
            p.write.reset();
        });
        const int before = InterruptingAlarm::count();
        InterruptingAlarm::pester(writer, done, 5);
        std::string received;
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(p.read.get(), chunk, sizeof chunk)) > 0) {
            received.append(chunk, static_cast<size_t>(n));
        }
        writer.join();
        EXPECT_GE(InterruptingAlarm::count() - before, 5);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(received, std::string(filled, 'x') + text);
    }
}

}  // namespace
}  // namespace vantor
