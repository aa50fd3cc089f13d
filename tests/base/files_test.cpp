/*
 * Checks the reading, atomic writing, damaged-copy and save-report functions against real files in
 * temporary directories. Most failure cases look at the error, then at the old bytes, and often at
 * the directory listing, which shows hidden names and so would reveal a leftover temporary.
 * Several tests predict a temporary's name, a dot, the target's name, the writer's pid, a counter
 * value and ".tmp", so they read the counter just before the write they aim at. Changes to
 * process-wide state (working directory, file-size limit, signal handler) are undone before the
 * assertions, because a failed ASSERT leaves the test at once.
 */
#include "base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "support/special_files.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;
using test::list_dir;
using test::read_file;
using test::SpecialFile;
using test::TempDir;
using test::write_file;

// Only the permission bits: the mask drops the file type, so the result compares directly with
// 0600. stat follows links, so for a link this is the mode of its target.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
}

// The cap is inclusive: 65536 bytes come back whole, while 65537 are an error and not a shortened
// text. An empty file is a success with an empty string, distinct from a file that does not exist.
TEST(ReadSmallFile, SizeCap) {
    TempDir dir;
    const std::string full(65536, 'x');
    EXPECT_EQ(*read_small_file(write_file(dir / "full", full)), full);
    EXPECT_EQ(*read_small_file(write_file(dir / "empty", "")), "");

    auto over = read_small_file(write_file(dir / "over", std::string(65537, 'x')));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, IoErrorKind::invalid_data);
    EXPECT_EQ(over.error().message, "File is too large");

    auto missing = read_small_file(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().not_found());
}

TEST(WriteFileAtomic, ReplacesWithPrivateModeAndLeavesNoTemporary) {
    TempDir dir;
    const fs::path target = write_file(dir / "settings.json", "old");
    // The old file is made readable by others first, so the 0600 found afterwards must come from
    // the write and cannot be carried over from the file it replaced.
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

// A bare name has no parent part, so the temporary has to be placed in the working directory. That
// directory belongs to the whole process, hence the switch and the switch back around a single
// call.
TEST(WriteFileAtomic, BareNameUsesTheCurrentDirectory) {
    TempDir dir;
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    // A leftover temporary for the next counter value is skipped, not overwritten.
    const std::string taken = ".settings.json." + std::to_string(::getpid()) + "." +
                              std::to_string(peek_temp_name_counter()) + ".tmp";
    // The name carries this process's own pid, so the leftover counts as a live writer's and the
    // removal of dead writers' temporaries does not apply to it.
    write_file(dir / taken, "leftover");
    const auto result = write_file_atomic("settings.json", "x");
    // Back before the assertions: a failure there would otherwise leave the process inside a
    // directory that belongs to this test's TempDir.
    fs::current_path(before);
    ASSERT_TRUE(result);
    EXPECT_EQ(read_file(dir / "settings.json"), "x");
    EXPECT_EQ(read_file(dir / taken), "leftover");
}

TEST(WriteFileAtomic, ThirtyTwoTakenNamesFail) {
    TempDir dir;
    const fs::path target = write_file(dir / "t.json", "old");
    const uint64_t next = peek_temp_name_counter();
    // Takes every name the write will try: with the counter at 7, the values 7 to 38. One free
    // value in that range would let the write succeed. The pid in the names is this process's, so
    // none is cleared away as a dead writer's.
    for (uint64_t i = next; i < next + 32; ++i) {
        write_file(
            dir / (".t.json." + std::to_string(::getpid()) + "." + std::to_string(i) + ".tmp"), "");
    }
    auto result = write_file_atomic(target, "new");
    ASSERT_FALSE(result);
    // Running out of names is reported as already_exists, and the target still holds its old bytes
    // because it is only replaced once a new file is complete.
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
    auto rename = write_file_atomic(dir / "target", "x");
    ASSERT_FALSE(rename);
    EXPECT_EQ(read_file(dir / "target" / "inner"), "keep");
    // The listing is sorted and joined with spaces, hidden names included, so exactly these two
    // names mean that neither failed write left a temporary behind.
    EXPECT_EQ(list_dir(dir.path()), "plain target");
}

TEST(WriteFileAtomic, WriteFailureKeepsTheOldTarget) {
    TempDir dir;
    const fs::path target = write_file(dir / "big.json", "old");
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Crossing the file-size limit raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored, the write call fails with EFBIG instead, which is the error the test looks
    // for.
    auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit goes down. The hard limit stays, so an unprivileged process may raise
    // the soft one again afterwards. At 16 bytes the 1000-byte content fails part way through,
    // after the temporary has been created.
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto result = write_file_atomic(target, std::string(1000, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old_handler);
    // Limit and handler are restored by now, so a failed assertion cannot leave later tests unable
    // to write more than 16 bytes to a file.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().os_errno, EFBIG);
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(list_dir(dir.path()), "big.json");
}

}  // namespace
}  // namespace vantor

namespace vantor {
namespace {

// Returns the pid of a child that has exited and been reaped. The waitpid matters: until then the
// child is a zombie, and its pid still counts as existing when probed with a signal.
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
    // The parent process is certainly running and is not this one, so its temporary stands for a
    // write in progress elsewhere, which must survive.
    const std::string live = ".s.json." + std::to_string(::getppid()) + ".4.tmp";
    // A dead writer too, but for another target: writing s.json may clear only names that start
    // with ".s.json.", so this one stays.
    const std::string other_target = ".o.json." + std::to_string(dead_pid()) + ".1.tmp";
    for (const auto& n : {dead, live, other_target}) {
        test::write_file(dir / n, "partial");
    }
    ASSERT_TRUE(write_file_atomic(dir / "s.json", "{}"));
    // Names starting with a dot sort before "s.json", and ".o" before ".s", which gives this
    // order. Only the dead writer's temporary for s.json is gone.
    EXPECT_EQ(test::list_dir(dir.path()), other_target + " " + live + " s.json");
}

}  // namespace
}  // namespace vantor

namespace vantor {
namespace {

namespace fs = std::filesystem;
using test::list_dir;
using test::read_file;
using test::SpecialFile;
using test::TempDir;
using test::write_file;

// lstat looks at the link itself where stat would follow it, so a dangling or looping link still
// counts as one. A path that does not exist gives false.
bool is_link(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A named pipe, a directory or a device is refused at once, never read or opened blocking.
TEST(ReadSmallFile, SpecialFilesAreRefusedAtOnce) {
    for (SpecialFile kind : test::kSpecialFiles) {
        SCOPED_TRACE(test::special_file_name(kind));
        TempDir dir;
        test::place_special_file(dir / "file", kind);
        // The link's text is relative and resolved from the link's own folder, so it reaches
        // dir/file. Both paths must give the same refusal, which shows that the type checked is
        // that of the file behind the link.
        fs::create_symlink("file", dir / "link");
        for (const fs::path& p : {dir / "file", dir / "link"}) {
            test::HangGuard guard("reading a " + std::string(test::special_file_name(kind)));
            auto read = read_small_file(p);
            ASSERT_FALSE(read) << p;
            EXPECT_EQ(read.error().message, test::special_file_error(kind));
            EXPECT_TRUE(read.error().not_regular());
        }
        // The system's own device, through a link.
        EXPECT_EQ(read_small_file("/dev/zero").error().message, "Not a regular file");
    }
}

TEST(OpenRegularFile, CreatesAndRefusesLikeTheReader) {
    TempDir dir;
    auto created = open_regular_file(dir / "new.jsonl", O_RDWR | O_APPEND | O_CREAT, 0600);
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_GE(created->get(), 0);
    // The caller gets a descriptor in ordinary blocking mode, set to close on exec although the
    // flags passed in did not ask for that.
    EXPECT_EQ(::fcntl(created->get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(created->get(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_TRUE(fs::is_regular_file(dir / "new.jsonl"));
    for (SpecialFile kind : test::kSpecialFiles) {
        SCOPED_TRACE(test::special_file_name(kind));
        const fs::path p = dir / test::special_file_name(kind);
        test::place_special_file(p, kind);
        test::HangGuard guard("opening for append");
        // On Linux, opening a named pipe with O_RDWR succeeds at once even without a peer, so its
        // refusal has to come from a check of the file type and not from a failing open.
        auto opened = open_regular_file(p, O_RDWR | O_APPEND | O_CREAT, 0600);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().message, test::special_file_error(kind));
    }
}

// Dotfiles kept in a repository are linked into place: a write goes to the link's target, in the
// target's own folder, and the link stays.
TEST(WriteFileAtomic, WritesTheTargetOfALinkAndKeepsTheLink) {
    struct Case {
        const char* name;
        // Makes the link at dir/conf/settings.json; returns the file that must receive the bytes.
        std::function<fs::path(const fs::path& dir)> make;
    };
    const Case cases[] = {
        {"absolute link",
         [](const fs::path& dir) {
             const fs::path target = write_file(dir / "repo" / "vantor.json", "old");
             fs::create_symlink(target, dir / "conf" / "settings.json");
             return target;
         }},
        {"relative link, resolved from the link's folder",
         [](const fs::path& dir) {
             const fs::path target = write_file(dir / "repo" / "vantor.json", "old");
             // Followed from dir/conf this leads to dir/repo/vantor.json. Resolved from the
             // working directory it would name a different place.
             fs::create_symlink("../repo/vantor.json", dir / "conf" / "settings.json");
             return target;
         }},
        {"chain of relative links across folders",
         [](const fs::path& dir) {
             const fs::path target = write_file(dir / "repo" / "deep" / "real.json", "old");
             fs::create_symlink("deep/real.json", dir / "repo" / "hop.json");
             // Each hop starts from the folder of the link being read: conf/settings.json leads to
             // repo/hop.json, whose "deep/real.json" then means repo/deep/real.json. Resolving the
             // second hop from conf would give conf/deep/real.json.
             fs::create_symlink("../repo/hop.json", dir / "conf" / "settings.json");
             return target;
         }},
        {"dangling link: the target is created, with its folder",
         [](const fs::path& dir) {
             // Neither repo nor repo/new exists here, so the write must create the folders of the
             // link's target before it can place a temporary there.
             fs::create_symlink("../repo/new/vantor.json", dir / "conf" / "settings.json");
             return dir / "repo" / "new" / "vantor.json";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directories(dir / "conf");
        const fs::path link = dir / "conf" / "settings.json";
        const fs::path target = c.make(dir.path());
        // Read before the write, so the later comparison also catches a link that was replaced by
        // another one with different text.
        const fs::path link_text = fs::read_symlink(link);

        ASSERT_TRUE(write_file_atomic(link, "new content"));
        EXPECT_TRUE(is_link(link));
        EXPECT_EQ(fs::read_symlink(link), link_text);
        EXPECT_EQ(read_file(target), "new content");
        EXPECT_EQ(mode_of(target), 0600u);
        // No temporary is left, beside the link or beside the target.
        EXPECT_EQ(list_dir(dir / "conf"), "settings.json");
        EXPECT_EQ(list_dir(target.parent_path()).find(".tmp"), std::string::npos);
        // Compares the files themselves, not the spelling of the paths, since a resolved path may
        // still contain "..". The target must exist for this, so it comes after the write.
        EXPECT_TRUE(fs::equivalent(*resolve_write_target(link), target));

        // The temporary lies in the target's folder: with every name taken there, the write
        // finds none, and the link and its target stay as they are.
        const uint64_t next = peek_temp_name_counter();
        // The names are built from the target's file name, not the link's, for example
        // ".real.json." for the chain. The counter was read afresh because the write above may
        // have advanced it.
        for (uint64_t i = next; i < next + 32; ++i) {
            write_file(target.parent_path() /
                           ("." + target.filename().string() + "." + std::to_string(::getpid()) +
                            "." + std::to_string(i) + ".tmp"),
                       "");
        }
        auto taken = write_file_atomic(link, "later");
        ASSERT_FALSE(taken);
        EXPECT_EQ(taken.error().message, "No temporary file available");
        EXPECT_EQ(read_file(target), "new content");
        EXPECT_TRUE(is_link(link));
    }
}

TEST(WriteFileAtomic, ALinkLoopFailsAndChangesNothing) {
    TempDir dir;
    fs::create_symlink("b", dir / "a");
    fs::create_symlink("a", dir / "b");
    auto result = write_file_atomic(dir / "a", "x");
    ASSERT_FALSE(result);
    // Following a to b and back never ends, so the write reports the system's own error for too
    // many links and creates nothing in the folder.
    EXPECT_EQ(result.error().os_errno, ELOOP);
    EXPECT_TRUE(is_link(dir / "a"));
    EXPECT_EQ(list_dir(dir.path()), "a b");
}

// A rename over a pipe, a device or a directory would replace something that is not the
// program's file; such a target is refused before anything is written, also through a link.
TEST(WriteFileAtomic, SpecialTargetsAreLeftAlone) {
    for (SpecialFile kind : test::kSpecialFiles) {
        SCOPED_TRACE(test::special_file_name(kind));
        TempDir dir;
        if (test::place_special_file(dir / "file", kind) != test::Placed::own) {
            continue;  // never aim a write at the system's own device
        }
        fs::create_symlink("file", dir / "link");
        for (const fs::path& p : {dir / "file", dir / "link"}) {
            test::HangGuard guard("writing");
            auto result = write_file_atomic(p, "x");
            ASSERT_FALSE(result) << p;
            EXPECT_EQ(result.error().message, test::special_file_error(kind));
            EXPECT_TRUE(test::special_file_intact(dir / "file", kind));
            // No temporary appears beside the refused target, and the link is still there under
            // its own name.
            EXPECT_EQ(list_dir(dir.path()), "file link");
        }
    }
}

TEST(KeepDamagedFile, CopiesTheBytesBesideTheFileAndKeepsOnlyTheLatest) {
    TempDir dir;
    const fs::path file = dir / "settings.json";
    // Far beyond what the reader accepts, and not text.
    std::string big(3 * 65536 + 17, '\0');
    // The factor 7 is odd, so the sequence runs through all 256 byte values before it repeats,
    // zero bytes included. The size, 196625 bytes, is no multiple of 65536, so copying in blocks
    // of that size would end on a short one.
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 7 + 3);
    }
    write_file(file, big);
    ASSERT_TRUE(keep_damaged_file(file));
    EXPECT_EQ(damaged_path(file), dir / "settings.json.damaged");
    EXPECT_EQ(read_file(dir / "settings.json.damaged"), big);
    EXPECT_EQ(read_file(file), big);

    // Ten bytes after 196625: if the earlier copy were overwritten in place without being cut, its
    // tail would still follow the new text.
    write_file(file, "{\"theme\": ");
    ASSERT_TRUE(keep_damaged_file(file));
    EXPECT_EQ(read_file(dir / "settings.json.damaged"), "{\"theme\": ");
    EXPECT_EQ(list_dir(dir.path()), "settings.json settings.json.damaged");

    // Through a link the target's bytes are kept, beside the link.
    write_file(dir / "repo" / "real.json", "linked bytes");
    fs::create_symlink("repo/real.json", dir / "linked.json");
    ASSERT_TRUE(keep_damaged_file(dir / "linked.json"));
    // The copy is named after the path given, not after the link's target, so it lies next to
    // linked.json and not in repo.
    EXPECT_EQ(read_file(dir / "linked.json.damaged"), "linked bytes");
    EXPECT_TRUE(is_link(dir / "linked.json"));

    // Nothing to keep: no file, or not a regular one.
    ASSERT_TRUE(keep_damaged_file(dir / "missing.json"));
    EXPECT_FALSE(fs::exists(dir / "missing.json.damaged"));
    for (SpecialFile kind : test::kSpecialFiles) {
        const fs::path p = dir / test::special_file_name(kind);
        test::place_special_file(p, kind);
        test::HangGuard guard("keeping a special file");
        // Having nothing to keep counts as success, so a caller needs no check of its own before
        // asking for a copy.
        EXPECT_TRUE(keep_damaged_file(p)) << test::special_file_name(kind);
        EXPECT_FALSE(fs::exists(damaged_path(p))) << test::special_file_name(kind);
    }
}

TEST(KeepDamagedFile, AFailedCopyIsReported) {
    TempDir dir;
    write_file(dir / "settings.json", "damaged");
    // The copy's place is a non-empty directory.
    write_file(dir / "settings.json.damaged" / "inner", "x");
    auto kept = keep_damaged_file(dir / "settings.json");
    ASSERT_FALSE(kept);
    // The copy fails because a directory stands in its place. The damaged file itself is only
    // read, so it is unchanged.
    EXPECT_EQ(kept.error().os_errno, EISDIR);
    EXPECT_EQ(read_file(dir / "settings.json"), "damaged");
}

// A failed save is told once, naming the file and the system's reason, and again only after a
// save of that file has succeeded in between; each file keeps its own state.
TEST(ReportSave, OneLinePerRunOfFailures) {
    TempDir dir;
    const fs::path a = dir / "a.json";
    const fs::path b = dir / "b.json";
    test::StderrCapture err;
    const IoError full = IoError::from_errno(ENOSPC);
    const IoError is_dir = IoError::from_errno(EISDIR);

    report_save(a, &full);
    // Silent although the reason differs: a run of failures is told by its first error only.
    report_save(a, &is_dir);
    report_save(b, &is_dir);
    report_save(a, nullptr);
    // Also silent, since the success just before was for a, and b is still in the run of failures
    // that began two calls earlier.
    report_save(b, &full);
    report_save(a, nullptr);
    // Told again, because a was saved successfully in between. The second success in a row changed
    // nothing.
    report_save(a, &is_dir);
    // The Result form shares its state with the pointer form, so this failure continues the run
    // from the line above and prints nothing. An empty Result ends a run just as a null pointer
    // does.
    report_save(a, Result<void, IoError>(full));
    report_save(b, Result<void, IoError>());
    report_save(b, Result<void, IoError>());
    report_save(b, Result<void, IoError>(full));

    // Four lines for seven failures, in the order of the calls: a, b, a again after its success,
    // then b after its own.
    EXPECT_EQ(err.text(), "Vantor: could not save " + a.string() + ": No space left on device\n" +
                              "Vantor: could not save " + b.string() + ": Is a directory\n" +
                              "Vantor: could not save " + a.string() + ": Is a directory\n" +
                              "Vantor: could not save " + b.string() +
                              ": No space left on device\n");
}

}  // namespace
}  // namespace vantor
