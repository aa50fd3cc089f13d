/*
 * Drives the load and save of a widget position against real files in temporary directories, and
 * judges them by the exact bytes, errors and directory entries they leave. Most tests share one
 * cycle: put bytes at the store's path, save or read through the store, then look at the file
 * again. Inode numbers tell whether a save replaced the file, so a test takes one before the save
 * it wants to judge. The failure tests block the write, damage the file or put something other
 * than a regular file in its place, and check what is kept, what is repaired and what is printed
 * to stderr.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "host/placement.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// The whole document that a first save of (100, 200) writes, byte for byte: sorted keys, two-space
// indent and no newline at the end. prev_x and prev_y repeat x and y, so the text fits no other
// position.
constexpr std::string_view kFirstSave = R"({
  "main": {
    "decorated": true,
    "fullscreen": false,
    "height": 0,
    "maximized": false,
    "prev_x": 100,
    "prev_y": 200,
    "visible": true,
    "width": 0,
    "x": 100,
    "y": 200
  }
})";

// Serves as a write detector: an unchanged number means the file was not replaced. stat follows
// links, so for a linked path this is the inode of the target. A failing stat is recorded without
// ending the test.
ino_t inode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_ino;
}

// Each test gets its own empty directory. dir_ must stay declared before store_, because members
// are initialised in declaration order and the store's path is built from it.
class Placement : public ::testing::Test {
  protected:
    fs::path file() const { return dir_ / kPlacementFileName; }
    TempDir dir_;
    Store store_{dir_ / kPlacementFileName};
};

TEST_F(Placement, FirstSaveCreatesTheExactFileAndAnUnchangedSaveWritesNothing) {
    // No file exists yet, and that is not an error: the read succeeds with an empty position.
    auto before = get_widget_position(store_);
    ASSERT_TRUE(before);
    EXPECT_FALSE(before->position.has_value());
    EXPECT_FALSE(before->reset);
    EXPECT_EQ(to_json(*before).dump(), R"({"position":null,"reset":false})");

    ASSERT_TRUE(save_widget_position(store_, {100, 200}));
    EXPECT_EQ(read_file(file()), kFirstSave);
    const ino_t first = inode_of(file());

    // The same position again: no write at all (an atomic write would give a new inode).
    ASSERT_TRUE(save_widget_position(store_, {100, 200}));
    EXPECT_EQ(inode_of(file()), first);

    auto after = get_widget_position(store_);
    ASSERT_TRUE(after);
    EXPECT_EQ(to_json(*after).dump(), R"({"position":{"x":100,"y":200},"reset":false})");

    // The flag lives in the store object and not in the file: with no save in between, the next
    // answer has reset true and the same position.
    store_.reset_requested = true;
    EXPECT_EQ(to_json(*get_widget_position(store_)).dump(),
              R"({"position":{"x":100,"y":200},"reset":true})");
}

// The window place is often the first file saved, so it is the one that creates the private
// configuration directory.
TEST_F(Placement, TheFirstSaveCreatesAPrivateDirectory) {
    // Both config and app are missing here, so one save has to create two levels.
    Store nested{dir_ / "config" / "app" / kPlacementFileName};
    ASSERT_TRUE(save_widget_position(nested, {1, 2}));
    for (const fs::path& created : {dir_ / "config", dir_ / "config" / "app"}) {
        struct stat st {};
        ASSERT_EQ(stat(created.c_str(), &st), 0) << created;
        // The mask drops the file type bits and leaves the permissions, which must be exactly
        // read, write and search for the owner and nothing for others.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << created;
    }
}

TEST_F(Placement, TypesAreComparedStrictly) {
    // A stored 100.0 is not the integer 100: the save rewrites it.
    write_file(file(), R"({"main":{"x":100.0,"y":200,"prev_x":100,"prev_y":200}})");
    // Every stored number equals the new one by value, so a comparison by value alone would skip
    // this write and leave 100.0 in the file.
    ASSERT_TRUE(save_widget_position(store_, {100, 200}));
    // An entry that already exists gets no defaults: width, visible and the other keys of a first
    // save are not added.
    EXPECT_EQ(read_file(file()),
              "{\n  \"main\": {\n    \"prev_x\": 100,\n    \"prev_y\": 200,\n    \"x\": 100,\n"
              "    \"y\": 200\n  }\n}");
    const ino_t rewritten = inode_of(file());
    // The stored values are integers now, so the same position counts as unchanged.
    ASSERT_TRUE(save_widget_position(store_, {100, 200}));
    EXPECT_EQ(inode_of(file()), rewritten);
}

TEST_F(Placement, OtherKeysAndLabelsAreKept) {
    // The keys are out of order on purpose and include a null, a fraction and a second label with
    // its own x, so that a loss or a change of type would show in the text below.
    write_file(file(), R"({"zeta":[1,2.5,"x"],"main":{"maximized":true,"width":7,"x":1,"y":2,)"
                       R"("prev_x":3,"prev_y":4,"extra":null},"alpha":{"x":9}})");
    ASSERT_TRUE(save_widget_position(store_, {-50, -60}));
    EXPECT_EQ(read_file(file()), R"({
  "alpha": {
    "x": 9
  },
  "main": {
    "extra": null,
    "maximized": true,
    "prev_x": -50,
    "prev_y": -60,
    "width": 7,
    "x": -50,
    "y": -60
  },
  "zeta": [
    1,
    2.5,
    "x"
  ]
})");
    // maximized is true in this file, so the read takes prev_x and prev_y. It gives (-50, -60)
    // instead of the old (3, 4) because the save wrote both pairs.
    auto position = get_widget_position(store_);
    ASSERT_TRUE(position);
    EXPECT_EQ(position->position, (PhysicalPosition{-50, -60}));
}

TEST_F(Placement, ReadPositionTable) {
    // A row with an empty error expects a successful read, and std::nullopt then means that no
    // position is stored. With an error set, the position is not looked at.
    struct Case {
        const char* name;
        std::string file;
        std::optional<PhysicalPosition> position;  // expected when `error` is empty
        std::string error;                         // a part of the expected error text
    };
    // One byte over the cap. Blanks alone would also fail to parse, so the expected text shows
    // that the size is checked first.
    const std::string big(kSmallFileCap + 1, ' ');
    // Only the JSON value true selects the prev pair; 1 and "true" leave x and y in use. The i32
    // rows sit on both limits, and 2147483648 is one past the upper one.
    const Case cases[] = {
        {"maximized true reads prev",
         R"({"main":{"maximized":true,"x":1,"y":2,"prev_x":3,"prev_y":4}})", PhysicalPosition{3, 4},
         ""},
        {"maximized 1 reads x", R"({"main":{"maximized":1,"x":1,"y":2,"prev_x":3,"prev_y":4}})",
         PhysicalPosition{1, 2}, ""},
        {"maximized text reads x",
         R"({"main":{"maximized":"true","x":1,"y":2,"prev_x":3,"prev_y":4}})",
         PhysicalPosition{1, 2}, ""},
        {"negative", R"({"main":{"x":-1920,"y":-5}})", PhysicalPosition{-1920, -5}, ""},
        {"only another label", R"({"other":{"x":1,"y":2}})", std::nullopt, ""},
        {"white space around", " \n\t{\"main\":{\"x\":1,\"y\":2}}\r\n ", PhysicalPosition{1, 2},
         ""},
        {"i32 limits", R"({"main":{"x":-2147483648,"y":2147483647}})",
         PhysicalPosition{-2147483648, 2147483647}, ""},
        {"array", "[1,2]", std::nullopt, kInvalidPlacementRecord},
        {"main a number", R"({"main":5})", std::nullopt, kInvalidPlacementRecord},
        {"empty file", "", std::nullopt, "parse error"},
        {"trailing text", R"({"main":{"x":1,"y":2}} x)", std::nullopt, "parse error"},
        {"x 1.5", R"({"main":{"x":1.5,"y":2}})", std::nullopt, "invalid type: floating point"},
        {"x beyond i32", R"({"main":{"x":2147483648,"y":2}})", std::nullopt, "invalid value"},
        {"x missing", R"({"main":{"y":2}})", std::nullopt, "invalid type: null"},
        {"too large", big, std::nullopt, "File is too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(file(), c.file);
        // Taken before any save, to be compared after the repair.
        const ino_t inode = inode_of(file());
        auto got = get_widget_position(store_);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_EQ(got->position, c.position);
        } else {
            ASSERT_FALSE(got);
            EXPECT_NE(got.error().message.find(c.error), std::string::npos) << got.error().message;
            // A save repairs the file: a position value in place, a file that fails the read by
            // a fresh document, its bytes kept beside it.
            ASSERT_TRUE(save_widget_position(store_, {10, 20}));
            EXPECT_EQ(get_widget_position(store_)->position, (PhysicalPosition{10, 20}));
            // The match is case-sensitive and picks out the "invalid type" and "invalid value"
            // rows: their documents are sound and just one coordinate is bad, so no copy is set
            // aside for them.
            const bool unreadable = !c.error.starts_with("invalid");
            EXPECT_EQ(fs::exists(damaged_path(file())), unreadable);
            if (unreadable) {
                EXPECT_EQ(read_file(damaged_path(file())), c.file);
                EXPECT_NE(inode_of(file()), inode);
                // All rows share one directory, so a copy left here would make the check for its
                // absence fail in a later row.
                fs::remove(damaged_path(file()));
            }
        }
    }
}

TEST_F(Placement, AFailedWriteReportsItsErrorAndKeepsTheOldFile) {
    write_file(file(), kFirstSave);
    // Every temporary name the next write would try is taken.
    const uint64_t next = peek_temp_name_counter();
    // The names hold this process's id and a running number, so they block a save only when made
    // in the same process and from the counter's present value.
    for (uint64_t i = next; i < next + 32; ++i) {
        write_file(dir_ / (std::string(".") + kPlacementFileName + "." +
                           std::to_string(::getpid()) + "." + std::to_string(i) + ".tmp"),
                   "");
    }
    auto saved = save_widget_position(store_, {1, 2});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "No temporary file available");
    // The write fails before it touches the placement file, so the old content is still whole.
    EXPECT_EQ(read_file(file()), kFirstSave);
}

// A placement file that cannot be read used to stop every later save; its bytes are now kept in
// .window-state.json.damaged (the latest) and a fresh file is written.
TEST_F(Placement, ADamagedFileIsKeptAsideAndReplacedByAFreshOne) {
    const std::string big(kSmallFileCap + 10, '{');
    // Each row must fail the read. Some still contain a legible x and y, yet nothing of them may
    // reach the fresh file.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"truncated", R"({"main":{"x":1,"y")"},
        {"not UTF-8", "{\"other\":\"\xff\xfe\",\"main\":{\"x\":1,\"y\":2}}"},
        {"too large", big},
        {"not an object", "[1,2]"},
        {"main not an object", R"({"main":"here"})"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // A directory for each row keeps one row's damaged copy out of the next row's listing.
        TempDir dir;
        Store store{dir / kPlacementFileName};
        write_file(store.path, bytes);
        ASSERT_FALSE(get_widget_position(store));

        test::StderrCapture err;
        ASSERT_TRUE(save_widget_position(store, {100, 200}));
        // Equality with the first-save text shows that the document starts from the defaults,
        // without the old keys or values.
        EXPECT_EQ(read_file(store.path), kFirstSave);
        EXPECT_EQ(read_file(dir / ".window-state.json.damaged"), bytes);
        EXPECT_EQ(get_widget_position(store)->position, (PhysicalPosition{100, 200}));
        // A repair that succeeds is silent.
        EXPECT_EQ(err.text(), "");

        // Later saves work as on any valid file, and the copy stays.
        const ino_t inode = inode_of(store.path);
        ASSERT_TRUE(save_widget_position(store, {100, 200}));
        EXPECT_EQ(inode_of(store.path), inode);
        ASSERT_TRUE(save_widget_position(store, {5, 6}));
        EXPECT_EQ(get_widget_position(store)->position, (PhysicalPosition{5, 6}));
        // A later save of a valid file must not overwrite the copy with newer content.
        EXPECT_EQ(read_file(dir / ".window-state.json.damaged"), bytes);
        // The full listing also proves that no temporary file stays behind.
        EXPECT_EQ(test::list_dir(dir.path()), ".window-state.json .window-state.json.damaged");
    }
}

TEST_F(Placement, ALinkedFileStaysALinkWithItsTargetUpdated) {
    const fs::path target =
        write_file(dir_ / "dotfiles" / "window.json", R"({"other":{"x":9},"main":{"x":1,"y":2}})");
    // The link text is relative and is resolved from conf, so conf and dotfiles have to be
    // siblings.
    fs::create_directories(dir_ / "conf");
    Store store{dir_ / "conf" / kPlacementFileName};
    fs::create_symlink("../dotfiles/window.json", store.path);

    ASSERT_TRUE(save_widget_position(store, {30, 40}));
    // Replacing the path itself would leave a regular file here and cut the link to the target.
    EXPECT_TRUE(fs::is_symlink(store.path));
    EXPECT_EQ(fs::read_symlink(store.path), "../dotfiles/window.json");
    EXPECT_EQ(read_file(target), R"({
  "main": {
    "prev_x": 30,
    "prev_y": 40,
    "x": 30,
    "y": 40
  },
  "other": {
    "x": 9
  }
})");
    // Both directories are listed, since a temporary file could be left beside the link or beside
    // its target.
    EXPECT_EQ(test::list_dir(dir_ / "conf"), kPlacementFileName);
    EXPECT_EQ(test::list_dir(dir_ / "dotfiles"), "window.json");

    // Nothing changed: nothing written through the link either.
    const ino_t inode = inode_of(target);
    ASSERT_TRUE(save_widget_position(store, {30, 40}));
    EXPECT_EQ(inode_of(target), inode);
    EXPECT_EQ(get_widget_position(store)->position, (PhysicalPosition{30, 40}));
}

// A pipe, a directory or a device in the file's place is never opened blocking; it is not the
// program's to replace, so both commands fail with the read error and it stays.
TEST_F(Placement, SpecialFilesInItsPlaceFailAtOnceAndStay) {
    for (test::SpecialFile kind : test::kSpecialFiles) {
        SCOPED_TRACE(test::special_file_name(kind));
        TempDir dir;
        Store store{dir / kPlacementFileName};
        // Tells a file made by the test from one that belongs to the system, which decides whether
        // a save may be tried at all.
        const bool own = test::place_special_file(store.path, kind) == test::Placed::own;
        // In place before the first read, because a blocking open of a pipe without a writer would
        // not return.
        test::HangGuard guard("a placement command");
        auto got = get_widget_position(store);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, test::special_file_error(kind));
        if (!own) {
            continue;  // never aim a save at the system's own device
        }
        test::StderrCapture err;
        // Two failing saves, but the captured text below holds a single line: a repeated failure
        // is not reported again.
        for (int i = 0; i < 2; ++i) {
            auto saved = save_widget_position(store, {1, 2});
            ASSERT_FALSE(saved);
            EXPECT_EQ(saved.error().message, test::special_file_error(kind));
        }
        EXPECT_TRUE(test::special_file_intact(store.path, kind));
        EXPECT_FALSE(fs::exists(damaged_path(store.path)));
        EXPECT_EQ(err.text(), "Vantor: could not save " + store.path.string() + ": " +
                                  test::special_file_error(kind) + "\n");
    }
}

TEST_F(Placement, AFailedSaveIsToldOnceUntilASaveSucceeds) {
    write_file(file(), kFirstSave);
    const std::string line =
        "Vantor: could not save " + file().string() + ": No temporary file available\n";
    test::StderrCapture err;
    // Blocks the 32 names from the counter's present value on. A failed save uses those numbers
    // up, so this has to run again before each save that is meant to fail.
    const auto take_temporary_names = [&] {
        const uint64_t next = peek_temp_name_counter();
        for (uint64_t i = next; i < next + 32; ++i) {
            write_file(dir_ / (std::string(".") + kPlacementFileName + "." +
                               std::to_string(::getpid()) + "." + std::to_string(i) + ".tmp"),
                       "");
        }
    };
    take_temporary_names();
    EXPECT_FALSE(save_widget_position(store_, {1, 2}));
    take_temporary_names();
    EXPECT_FALSE(save_widget_position(store_, {3, 4}));
    EXPECT_EQ(err.text(), line);

    // The blocking files are still on disk, but the counter has moved past them, so this save goes
    // through and also re-arms the message.
    ASSERT_TRUE(save_widget_position(store_, {5, 6}));
    take_temporary_names();
    EXPECT_FALSE(save_widget_position(store_, {7, 8}));
    // The line appears twice for three failures: once for the first two together and once for the
    // failure after the success.
    EXPECT_EQ(err.text(), line + line);
}

}  // namespace
}  // namespace vantor
