/*
 * Exercises capped reads and atomic file replacement on real files, with each test working in its
 * own TempDir. The write tests provoke a failure at different stages (no file name, no usable
 * directory, no free temporary name, a failed write, a failed rename) and then check what is left
 * on disk. Some tests build temporary names by hand from a dot, the target name, a process id, a
 * number and ".tmp", so they must change together with that naming scheme.
 */
#include "engine/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;
using test::list_dir;
using test::read_file;
using test::TempDir;
using test::write_file;

// The mask drops the file type bits, so the result compares directly with an octal mode such as
// 0600.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
}

TEST(ReadSmallFile, SizeCap) {
    TempDir dir;
    // 65536 bytes is the largest size accepted, and one byte more is refused as a whole, not
    // truncated.
    const std::string full(65536, 'x');
    EXPECT_EQ(*read_small_file(write_file(dir / "full", full)), full);
    EXPECT_EQ(*read_small_file(write_file(dir / "empty", "")), "");

    auto over = read_small_file(write_file(dir / "over", std::string(65537, 'x')));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, IoErrorKind::invalid_data);
    EXPECT_EQ(over.error().message, "File is too large");

    // A device reports size 0 and never ends: the read stops one byte past the cap.
    auto endless = read_small_file("/dev/zero");
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error().message, "File is too large");

    // A named pipe with no writer neither blocks the reader nor yields anything.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    auto fifo = read_small_file(dir / "fifo");
    // Either an error or an empty result is accepted; what matters is that the call returns.
    EXPECT_TRUE(!fifo || fifo->empty());

    auto missing = read_small_file(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().not_found());
}

TEST(WriteFileAtomic, ReplacesWithPrivateModeAndLeavesNoTemporary) {
    TempDir dir;
    const fs::path target = write_file(dir / "settings.json", "old");
    // The old file is made readable by others first, so the 0600 below shows that the old mode is
    // not carried over.
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    ASSERT_TRUE(write_file_atomic(target, "new content"));
    EXPECT_EQ(read_file(target), "new content");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(list_dir(dir.path()), "settings.json");
}

TEST(WriteFileAtomic, CreatesMissingDirectories) {
    TempDir dir;
    const fs::path target = dir / "a" / "b" / "c.json";
    ASSERT_TRUE(write_file_atomic(target, "{}"));
    EXPECT_EQ(read_file(target), "{}");
}

TEST(WriteFileAtomic, BareNameUsesTheCurrentDirectory) {
    TempDir dir;
    // The current directory belongs to the whole process. It is restored before the first ASSERT,
    // which would leave the test early and keep later tests in this directory.
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    // A leftover temporary for the next counter value is skipped, not overwritten.
    const std::string taken = ".settings.json." + std::to_string(::getpid()) + "." +
                              std::to_string(peek_temp_name_counter()) + ".tmp";
    write_file(dir / taken, "leftover");
    const auto result = write_file_atomic("settings.json", "x");
    fs::current_path(before);
    ASSERT_TRUE(result);
    EXPECT_EQ(read_file(dir / "settings.json"), "x");
    EXPECT_EQ(read_file(dir / taken), "leftover");
}

TEST(WriteFileAtomic, ThirtyTwoTakenNamesFail) {
    TempDir dir;
    const fs::path target = write_file(dir / "t.json", "old");
    const uint64_t next = peek_temp_name_counter();
    // Every name the writer would try is occupied, from the next counter value up to 31 beyond it,
    // so the attempts run out before the target is touched.
    for (uint64_t i = next; i < next + 32; ++i) {
        write_file(
            dir / (".t.json." + std::to_string(::getpid()) + "." + std::to_string(i) + ".tmp"), "");
    }
    auto result = write_file_atomic(target, "new");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, IoErrorKind::already_exists);
    EXPECT_EQ(result.error().message, "No temporary file available");
    EXPECT_EQ(read_file(target), "old");
}

TEST(WriteFileAtomic, FailuresKeepTheOldTargetAndNoTemporary) {
    TempDir dir;
    // No file name.
    auto no_name = write_file_atomic("/", "x");
    ASSERT_FALSE(no_name);
    EXPECT_EQ(no_name.error().kind, IoErrorKind::invalid_input);
    EXPECT_EQ(no_name.error().message, "Missing file name");

    // Parent is a regular file: the directory step fails.
    write_file(dir / "plain", "file");
    auto parent = write_file_atomic(dir / "plain" / "x.json", "x");
    ASSERT_FALSE(parent);
    EXPECT_EQ(parent.error().kind, IoErrorKind::os);

    // Target is a non-empty directory: the rename fails.
    write_file(dir / "target" / "inner", "keep");
    // A regular file cannot be renamed over a directory, so this fails only after the temporary
    // was written, and the listing below shows that it was removed.
    auto rename = write_file_atomic(dir / "target", "x");
    ASSERT_FALSE(rename);
    EXPECT_EQ(read_file(dir / "target" / "inner"), "keep");
    EXPECT_EQ(list_dir(dir.path()), "plain target");
}

TEST(WriteFileAtomic, WriteFailureKeepsTheOldTarget) {
    TempDir dir;
    const fs::path target = write_file(dir / "big.json", "old");
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which kills the process by default. With the signal
    // ignored, the write fails with EFBIG instead. Limit and handler are both put back before the
    // assertions, since they apply to the whole process.
    auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // 1000 bytes against a limit of 16, so the content cannot be written in full.
    auto result = write_file_atomic(target, std::string(1000, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().os_errno, EFBIG);
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(list_dir(dir.path()), "big.json");
}

}  // namespace
}  // namespace vantor

namespace vantor {
namespace {

// Returns the id of a child that has exited and been reaped. Without the waitpid it would remain a
// zombie, whose id still counts as existing.
pid_t dead_pid() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
    return pid;
}

TEST(WriteFileAtomic, RemovesTemporariesOfDeadWritersOnly) {
    test::TempDir dir;
    const std::string dead = ".s.json." + std::to_string(dead_pid()) + ".4.tmp";
    // The parent of the test process is still running and is not the writer itself, so its
    // temporary must stay.
    const std::string live = ".s.json." + std::to_string(::getppid()) + ".4.tmp";
    const std::string other_target = ".o.json." + std::to_string(dead_pid()) + ".1.tmp";
    for (const auto& n : {dead, live, other_target}) {
        test::write_file(dir / n, "partial");
    }
    ASSERT_TRUE(write_file_atomic(dir / "s.json", "{}"));
    // Only the dead writer's temporary for this same target is gone; a dead writer's file for
    // another target is left alone.
    EXPECT_EQ(test::list_dir(dir.path()), other_target + " " + live + " s.json");
}

}  // namespace
}  // namespace vantor
