/*
 * Checks how the window position is saved to and read back from a JSON file, using a Store on a
 * real file in a temporary directory. Tests put a file in place or let a save create it, then call
 * save_widget_position and get_widget_position and compare the stored text byte for byte. Where it
 * matters whether a write happened at all, they compare inodes: an atomic save puts a new file
 * under the old name, so an unchanged inode means nothing was written. The failure tests check
 * that a refused save leaves the old bytes as they were.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "host/placement.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// What a save of (100, 200) writes when there is no file yet: prev_x and prev_y repeat x and y,
// and the other fields get fixed starting values. The comparison is exact, so key order, the
// two-space indent and the missing final newline count too.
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

// ASSERT_ macros need a function returning void, so a failed stat is recorded with EXPECT_EQ and
// the zeroed struct then gives inode 0.
ino_t inode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_ino;
}

class Placement : public ::testing::Test {
  protected:
    fs::path file() const { return dir_ / kPlacementFileName; }
    TempDir dir_;
    // Must stay below dir_: members are initialized in declaration order, and this path is built
    // from the directory.
    Store store_{dir_ / kPlacementFileName};
};

TEST_F(Placement, FirstSaveCreatesTheExactFileAndAnUnchangedSaveWritesNothing) {
    auto before = get_widget_position(store_);
    ASSERT_TRUE(before);
    // A missing file is a successful read without a position, not an error.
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

    // The request is a flag on the Store in memory, so the answer changes although the file does
    // not.
    store_.reset_requested = true;
    EXPECT_EQ(to_json(*get_widget_position(store_)).dump(),
              R"({"position":{"x":100,"y":200},"reset":true})");
}

// The window place is often the first file saved, so it is the one that creates the private
// configuration directory.
TEST_F(Placement, TheFirstSaveCreatesAPrivateDirectory) {
    // Neither `config` nor `app` exists yet, so the save has to create both levels.
    Store nested{dir_ / "config" / "app" / kPlacementFileName};
    ASSERT_TRUE(save_widget_position(nested, {1, 2}));
    for (const fs::path& created : {dir_ / "config", dir_ / "config" / "app"}) {
        struct stat st {};
        ASSERT_EQ(stat(created.c_str(), &st), 0) << created;
        // The mask drops the file type bits from st_mode, leaving the permissions: 0700 is access
        // for the owner only. Both levels are checked, since a parent made with wider permissions
        // would otherwise go unnoticed.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << created;
    }
}

TEST_F(Placement, TypesAreComparedStrictly) {
    // A stored 100.0 is not the integer 100: the save rewrites it.
    write_file(file(), R"({"main":{"x":100.0,"y":200,"prev_x":100,"prev_y":200}})");
    ASSERT_TRUE(save_widget_position(store_, {100, 200}));
    // Only the four position keys are in the result: an existing `main` record is not filled up
    // with the other fields that a first save writes.
    EXPECT_EQ(read_file(file()),
              "{\n  \"main\": {\n    \"prev_x\": 100,\n    \"prev_y\": 200,\n    \"x\": 100,\n"
              "    \"y\": 200\n  }\n}");
    const ino_t rewritten = inode_of(file());
    ASSERT_TRUE(save_widget_position(store_, {100, 200}));
    EXPECT_EQ(inode_of(file()), rewritten);
}

TEST_F(Placement, OtherKeysAndLabelsAreKept) {
    write_file(file(), R"({"zeta":[1,2.5,"x"],"main":{"maximized":true,"width":7,"x":1,"y":2,)"
                       R"("prev_x":3,"prev_y":4,"extra":null},"alpha":{"x":9}})");
    ASSERT_TRUE(save_widget_position(store_, {-50, -60}));
    // Both pairs are overwritten even though `maximized` is true, and the top-level keys come out
    // sorted, whatever their order in the input.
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
    // With `maximized` true the read takes prev_x and prev_y. Had the save changed only x and y,
    // this would still give (3, 4).
    auto position = get_widget_position(store_);
    ASSERT_TRUE(position);
    EXPECT_EQ(position->position, (PhysicalPosition{-50, -60}));
}

TEST_F(Placement, ReadPositionTable) {
    struct Case {
        const char* name;
        std::string file;
        std::optional<PhysicalPosition> position;  // expected when `error` is empty
        std::string error;                          // a part of the expected error text
    };
    // One byte over the cap, the smallest size that must be refused.
    const std::string big(kSmallFileCap + 1, ' ');
    // Only the boolean true selects prev_x and prev_y; 1 and "true" do not. The i32 rows sit on
    // both limits, and 2147483648 is the first value past the upper one.
    const Case cases[] = {
        {"maximized true reads prev", R"({"main":{"maximized":true,"x":1,"y":2,"prev_x":3,"prev_y":4}})",
         PhysicalPosition{3, 4}, ""},
        {"maximized 1 reads x", R"({"main":{"maximized":1,"x":1,"y":2,"prev_x":3,"prev_y":4}})",
         PhysicalPosition{1, 2}, ""},
        {"maximized text reads x",
         R"({"main":{"maximized":"true","x":1,"y":2,"prev_x":3,"prev_y":4}})", PhysicalPosition{1, 2},
         ""},
        {"negative", R"({"main":{"x":-1920,"y":-5}})", PhysicalPosition{-1920, -5}, ""},
        {"only another label", R"({"other":{"x":1,"y":2}})", std::nullopt, ""},
        {"white space around", " \n\t{\"main\":{\"x\":1,\"y\":2}}\r\n ", PhysicalPosition{1, 2}, ""},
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
        // Taken after the test's own write and before the save, so a replacement by the save would
        // show.
        const ino_t inode = inode_of(file());
        auto got = get_widget_position(store_);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_EQ(got->position, c.position);
        } else {
            ASSERT_FALSE(got);
            EXPECT_NE(got.error().message.find(c.error), std::string::npos) << got.error().message;
            // A file that fails the read is never overwritten by a save; a file whose only fault
            // is a position value is repaired by it.
            auto saved = save_widget_position(store_, {10, 20});
            // The wording of the expected error picks the branch: "invalid type: null" for a
            // missing x counts as repairable, "parse error" does not.
            const bool repairable = c.error.starts_with("invalid");
            EXPECT_EQ(saved.ok(), repairable);
            if (repairable) {
                EXPECT_EQ(get_widget_position(store_)->position, (PhysicalPosition{10, 20}));
            } else {
                // The save stops with the same error as the read, and the same bytes under the
                // same inode show that it did not even rewrite identical content.
                EXPECT_EQ(saved.error().message, got.error().message);
                EXPECT_EQ(read_file(file()), c.file);
                EXPECT_EQ(inode_of(file()), inode);
            }
        }
    }
}

TEST_F(Placement, AFailedWriteReportsItsErrorAndKeepsTheOldFile) {
    write_file(file(), kFirstSave);
    // Every temporary name the next write would try is taken.
    const uint64_t next = peek_temp_name_counter();
    for (uint64_t i = next; i < next + 32; ++i) {
        // The name must match the writer's own pattern, process id included, or the files would
        // block nothing. With the counter at 7, numbers 7 to 38 are taken.
        write_file(dir_ / (std::string(".") + kPlacementFileName + "." +
                           std::to_string(::getpid()) + "." + std::to_string(i) + ".tmp"),
                   "");
    }
    auto saved = save_widget_position(store_, {1, 2});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "No temporary file available");
    EXPECT_EQ(read_file(file()), kFirstSave);
}

}  // namespace
}  // namespace vantor
