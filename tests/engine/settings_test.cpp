/*
 * Checks the settings first as text, in both directions, and then as a file that is loaded, backed
 * up and replaced. The file tests work in temporary directories and compare exact bytes and
 * directory listings, so a stray or altered file shows up. Two of them go through the pairs of
 * states that settings.json and its backup can be in; place() writes a state and content_for()
 * gives the same bytes again for the comparison. The later tests cover failing saves, damaged
 * files, links, special files and the error line on stderr.
 */
#include "engine/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/special_files.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;
using test::list_dir;
using test::read_file;
using test::TempDir;
using test::write_file;

// The exact bytes of a default file: two-space indent, this field order and no newline at the end.
// A new field or a changed default has to be entered here, and the test of a first save relies on
// it too.
constexpr std::string_view kDefaultText =
    "{\n"
    "  \"alerts\": true,\n"
    "  \"fade\": true,\n"
    "  \"hotkey\": \"CommandOrControl+Alt+M\",\n"
    "  \"theme\": \"powerline-led\",\n"
    "  \"provider_display\": \"auto\",\n"
    "  \"wording\": \"auto\",\n"
    "  \"claude_source\": \"auto\",\n"
    "  \"autostart_initialized\": false\n"
    "}";

// Builds on the current defaults, so an expected value names just the fields that differ and
// follows along when a default changes.
Settings with(std::function<void(Settings&)> change) {
    Settings s = default_settings();
    change(s);
    return s;
}

TEST(SettingsText, DefaultsAreWrittenInTheFileForm) {
    EXPECT_EQ(*settings_to_text(default_settings()), kDefaultText);
    EXPECT_EQ(*parse_settings(kDefaultText), default_settings());
}

TEST(SettingsText, EveryFieldRoundTrips) {
    // The values are given in field order, and each differs from its default, so a field lost
    // while writing or reading cannot hide behind the default.
    const Settings s{false,
                     false,
                     "",
                     "Ünïcode ☕ \"quoted\"\n",
                     ProviderDisplay::codex,
                     Wording::technical,
                     ClaudeSource::disconnected,
                     true};
    const std::string text = *settings_to_text(s);
    EXPECT_NE(text.find("\"Ünïcode ☕ \\\"quoted\\\"\\n\""), std::string::npos) << text;
    EXPECT_EQ(*parse_settings(text), s);
}

TEST(SettingsText, TextThatIsNotUtf8CannotBeWritten) {
    // The byte 0xFF cannot occur in UTF-8. The failure has to come back as an error result, not as
    // an exception.
    auto r = settings_to_text(with([](Settings& s) { s.theme = "\xff"; }));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoErrorKind::invalid_data);
}

// One row of the parser table. When expected is empty, the text must be refused as invalid_data.
struct ParseCase {
    const char* name;
    std::string text;
    std::optional<Settings> expected;  // nothing: invalid
};

TEST(SettingsText, AcceptedAndRefusedForms) {
    const Settings d = default_settings();
    // An object may leave out keys, and an array may stop early; the rest comes from the defaults.
    // Unknown keys are skipped, but a repeated key is refused even when unknown. An unknown
    // provider_display or wording falls back to the default, while an unknown claude_source makes
    // the whole text invalid. A choice may also be an object with one key and the value null. With
    // eight fields, an array of nine elements is refused.
    const std::vector<ParseCase> cases = {
        {"object with only theme", R"({"theme":"nixie"})",
         with([](Settings& s) { s.theme = "nixie"; })},
        {"array with only false", "[false]", with([](Settings& s) { s.alerts = false; })},
        {"array with empty hotkey", R"([true,true,"","tide"])", with([](Settings& s) {
             // Array elements are matched by position in the order of kDefaultText. The two true
             // values are alerts and fade, so the empty text is the hotkey and the fourth element
             // is the theme.
             s.hotkey = "";
             s.theme = "tide";
         })},
        {"full array", R"([false,false,"k","t","codex","plain","web",true])",
         Settings{false, false, "k", "t", ProviderDisplay::codex, Wording::plain, ClaudeSource::web,
                  true}},
        {"empty array", "[]", d},
        {"empty object", "{}", d},
        {"white space around", " \t\r\n{}\r\n\t ", d},
        {"keys in any order, unknown skipped",
         R"({"wording":"plain","extra":{"deep":[1,{"x":null}]},"alerts":false})",
         with([](Settings& s) {
             // The nested unknown value is skipped as a whole, and the key after it is still read.
             s.wording = Wording::plain;
             s.alerts = false;
         })},
        {"unknown provider_display", R"({"provider_display":"sideways"})", d},
        {"unknown wording", R"({"wording":"loud"})", d},
        {"wording as object", R"({"wording":{"plain":null}})",
         with([](Settings& s) { s.wording = Wording::plain; })},
        {"unknown name as object", R"({"provider_display":{"nope":null}})", d},
        {"claude_source as object", R"({"claude_source":{"web":null}})",
         with([](Settings& s) { s.claude_source = ClaudeSource::web; })},
        {"claude_source code", R"({"claude_source":"code"})",
         with([](Settings& s) { s.claude_source = ClaudeSource::code; })},
        {"unknown claude_source", R"({"claude_source":"cloud"})", std::nullopt},
        {"unknown claude_source in array", R"([true,true,"","t","auto","auto","x"])", std::nullopt},
        {"choice object with a value", R"({"wording":{"plain":1}})", std::nullopt},
        {"choice object with two keys", R"({"wording":{"plain":null,"auto":null}})", std::nullopt},
        {"choice as number", R"({"provider_display":3})", std::nullopt},
        {"nine elements", R"([true,true,"","t","auto","auto","auto",false,1])", std::nullopt},
        {"null element", "[true,null]", std::nullopt},
        {"fade twice", R"({"fade":true,"fade":false})", std::nullopt},
        {"unknown key twice", R"({"x":1,"x":1})", std::nullopt},
        {"duplicate inside a choice object", R"({"wording":{"plain":null,"plain":null}})",
         std::nullopt},
        {"null fade", R"({"fade":null})", std::nullopt},
        {"number for a boolean", R"({"alerts":1})", std::nullopt},
        {"number for a text", R"({"hotkey":5})", std::nullopt},
        {"bare string", R"("settings")", std::nullopt},
        {"null", "null", std::nullopt},
        {"empty file", "", std::nullopt},
        {"only white space", " \n", std::nullopt},
        {"text after the value", "{} x", std::nullopt},
        {"second value", "{}{}", std::nullopt},
        {"comment", "{}//", std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt},
        {"invalid UTF-8 in a text", "{\"theme\":\"\xff\"}", std::nullopt},
        {"lone surrogate", R"({"theme":"\ud800"})", std::nullopt},
        {"truncated", R"({"alerts":tr)", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = parse_settings(c.text);
        if (c.expected) {
            // The ASSERT guards the access to the value that follows, and it ends the test at the
            // first case that is wrongly accepted or refused.
            ASSERT_TRUE(r) << c.name << ": " << r.error().message;
            EXPECT_EQ(*r, *c.expected) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().kind, IoErrorKind::invalid_data) << c.name;
        }
    }
}

TEST(SettingsText, ErrorsNameTheRecordAndTheSourceValues) {
    // A bare number is neither an object nor an array, so the message names the record that was
    // expected.
    EXPECT_NE(parse_settings("7").error().message.find("struct Settings"), std::string::npos);
    // The message is copied into a string because the result it belongs to is a temporary. An
    // unknown source must list the four accepted names, so that someone editing by hand can see
    // the choices.
    const std::string unknown = parse_settings(R"({"claude_source":"cloud"})").error().message;
    for (const char* name : {"`auto`", "`code`", "`web`", "`disconnected`"}) {
        EXPECT_NE(unknown.find(name), std::string::npos) << unknown;
    }
}

TEST(SettingsFile, SizeCapOfTheReader) {
    TempDir dir;
    std::string padded = "{}";
    // Two bytes of JSON and 65534 spaces make exactly 65536 bytes, which is still accepted. The
    // padding is legal white space, so one more space is refused for its size and not for its
    // syntax.
    padded.resize(65536, ' ');
    EXPECT_TRUE(load_settings(write_file(dir / "exact.json", padded)));
    padded.push_back(' ');
    auto over = load_settings(write_file(dir / "over.json", padded));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "File is too large");
    // A missing file can be told apart from an unreadable one.
    EXPECT_TRUE(load_settings(dir / "missing.json").error().not_found());
}

TEST(SettingsFile, Paths) {
    // A missing directory gives a missing path instead of an error. The backup suffix is added to
    // the full file name, so .json stays in it.
    EXPECT_EQ(settings_path(fs::path("/c/dev.pellwick.vantor.customer")),
              fs::path("/c/dev.pellwick.vantor.customer/settings.json"));
    EXPECT_EQ(settings_path(std::nullopt), std::nullopt);
    EXPECT_EQ(settings_backup_path("/c/settings.json"), fs::path("/c/settings.json.bak"));
}

// One file's state on disk before a load or save.
enum class FileState { missing, valid, invalid, too_large };

const char* state_name(FileState s) {
    switch (s) {
        case FileState::missing:
            return "missing";
        case FileState::valid:
            return "valid";
        case FileState::invalid:
            return "invalid";
        default:
            return "too large";
    }
}

// Distinct valid texts for the two files, in unusual formatting with an unknown key.
const std::string kMainText = "{ \"theme\" : \"main\", \"keep\": [1]   }\n";
// The array form sets alerts to false, while the main text sets the theme. A loaded value
// therefore shows which of the two files it came from.
const std::string kBackupText = "[false]";
const std::string kInvalidText = "{\"theme\": ";

std::string content_for(FileState state, const std::string& valid) {
    switch (state) {
        case FileState::valid:
            return valid;
        case FileState::invalid:
            return kInvalidText;
        case FileState::too_large:
            // 2 + 65535 = 65537 bytes, one above the cap. The JSON itself is valid, so size alone
            // makes this file unreadable.
            return "{}" + std::string(65535, ' ');
        default:
            return {};
    }
}

void place(const fs::path& path, FileState state, const std::string& valid) {
    // A missing file is not written at all. Writing the empty text would create an empty file,
    // which the parser refuses as invalid and which is a different state.
    if (state != FileState::missing) {
        write_file(path, content_for(state, valid));
    }
}

// Used for both files, this gives 16 pairs per test.
const std::vector<FileState> kStates = {FileState::missing, FileState::valid, FileState::invalid,
                                        FileState::too_large};

TEST(SettingsFile, StartupLoadOrderWritesNothing) {
    const Settings main_settings = with([](Settings& s) { s.theme = "main"; });
    const Settings backup_settings = with([](Settings& s) { s.alerts = false; });
    for (FileState main : kStates) {
        for (FileState backup : kStates) {
            TempDir dir;
            const fs::path path = dir / "settings.json";
            place(path, main, kMainText);
            place(settings_backup_path(path), backup, kBackupText);
            // Compared again after loading, so that a load that creates, removes or renames
            // something is noticed. The bytes of the main file are checked separately.
            const std::string before = list_dir(dir.path());

            const Settings loaded = load_startup_settings(path);
            // A readable main file wins, then a readable backup, then the defaults. An invalid
            // main file and one that is too large are passed over just like a missing one.
            const Settings expected = main == FileState::valid     ? main_settings
                                      : backup == FileState::valid ? backup_settings
                                                                   : default_settings();
            EXPECT_EQ(loaded, expected) << state_name(main) << " / " << state_name(backup);
            EXPECT_EQ(list_dir(dir.path()), before);
            if (main != FileState::missing) {
                EXPECT_EQ(read_file(path), content_for(main, kMainText));
            }
        }
    }
    // Without a path there is nothing to read, and the start goes on with the defaults.
    EXPECT_EQ(load_startup_settings(std::nullopt), default_settings());
}

TEST(SettingsFile, SaveKeepsAValidBackupInEveryState) {
    // Differs from both prepared texts and from the defaults, so a comparison can tell old content
    // from new.
    const Settings next = with([](Settings& s) { s.fade = false; });
    const std::string next_text = *settings_to_text(next);
    for (FileState main : kStates) {
        for (FileState backup : kStates) {
            const std::string label = std::string(state_name(main)) + " / " + state_name(backup);
            TempDir dir;
            const fs::path path = dir / "settings.json";
            const fs::path bak = settings_backup_path(path);
            place(path, main, kMainText);
            place(bak, backup, kBackupText);

            ASSERT_TRUE(save_settings(path, next)) << label;
            EXPECT_EQ(read_file(path), next_text) << label;
            // A valid current file is copied byte for byte; else a valid backup stays; else the
            // backup receives the new text.
            const std::string expected_backup = main == FileState::valid     ? kMainText
                                                : backup == FileState::valid ? kBackupText
                                                                             : next_text;
            EXPECT_EQ(read_file(bak), expected_backup) << label;
            // A damaged settings.json is kept beside the new one.
            const bool damaged = main == FileState::invalid || main == FileState::too_large;
            // The full listing also shows that the save leaves no temporary file behind.
            EXPECT_EQ(list_dir(dir.path()), damaged ? "settings.json settings.json.bak "
                                                      "settings.json.damaged"
                                                    : "settings.json settings.json.bak")
                << label;
            if (damaged) {
                EXPECT_EQ(read_file(damaged_path(path)), content_for(main, kMainText)) << label;
            }
            EXPECT_EQ(*load_settings(path), next) << label;
        }
    }
}

TEST(SettingsFile, SaveCreatesAPrivateDirectory) {
    TempDir dir;
    // Two directory levels are missing here, and the save has to create both.
    const fs::path path = dir / "config" / "dev.pellwick.vantor.customer" / "settings.json";
    ASSERT_TRUE(save_settings(path, default_settings()));
    struct stat st {};
    ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
    // The mask removes the file-type bits from st_mode. Only the owner may enter the directory
    // that holds the settings.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(read_file(path), kDefaultText);
    // With no earlier file to copy, the first save puts the new text into the backup as well.
    EXPECT_EQ(read_file(settings_backup_path(path)), kDefaultText);
}

TEST(SettingsFile, FailedSaveChangesNothing) {
    const Settings next = with([](Settings& s) { s.theme = "next"; });
    {
        // The parent path is a regular file.
        TempDir dir;
        write_file(dir / "config", "not a directory");
        // A file cannot serve as a directory, so the failure comes from the system and not from
        // the settings text, which is why the kind is os.
        auto r = save_settings(dir / "config" / "settings.json", next);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, IoErrorKind::os);
        EXPECT_EQ(read_file(dir / "config"), "not a directory");
        EXPECT_EQ(list_dir(dir.path()), "config");
    }
    for (FileState backup : {FileState::missing, FileState::valid, FileState::invalid}) {
        // settings.json is a non-empty directory: the backup is put back as it was.
        TempDir dir;
        const fs::path path = dir / "settings.json";
        // The file inside makes settings.json a non-empty directory, which a file cannot replace.
        // The save then fails after the text was accepted, and the backup must end as it began.
        write_file(path / "inside", "x");
        place(settings_backup_path(path), backup, kBackupText);
        ASSERT_FALSE(save_settings(path, next)) << state_name(backup);
        EXPECT_EQ(read_file(path / "inside"), "x");
        // A backup that did not exist before must not remain after the failure. One that did exist
        // keeps its bytes, even if they were invalid.
        if (backup == FileState::missing) {
            EXPECT_EQ(list_dir(dir.path()), "settings.json") << state_name(backup);
        } else {
            EXPECT_EQ(read_file(settings_backup_path(path)), content_for(backup, kBackupText))
                << state_name(backup);
            EXPECT_EQ(list_dir(dir.path()), "settings.json settings.json.bak");
        }
    }
}

TEST(SettingsFile, OversizedOrUnwritableSettingsAreRefusedBeforeAnyWrite) {
    TempDir dir;
    const fs::path path = write_file(dir / "settings.json", kMainText);
    // 70000 characters take the text over the 65536-byte cap, so a file written this way could not
    // be loaded again.
    auto large = save_settings(path, with([](Settings& s) { s.hotkey.assign(70000, 'k'); }));
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().kind, IoErrorKind::invalid_data);
    EXPECT_EQ(large.error().message, "Settings are too large");
    // 0xC3 opens a two-byte UTF-8 sequence that is not completed. The checks below show that both
    // refusals come before the backup step: no .bak file exists.
    EXPECT_FALSE(save_settings(path, with([](Settings& s) { s.theme = "\xc3"; })));
    EXPECT_EQ(read_file(path), kMainText);
    EXPECT_EQ(list_dir(dir.path()), "settings.json");
}

// A hand-edited settings.json with one fault is ignored at start, but its text survives the save
// that replaces it, in settings.json.damaged (the latest such file).
TEST(SettingsFile, DamagedSettingsAreKeptBesideTheSavedFile) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Valid JSON with 50 MiB of spaces before the closing brace, so only the size is at fault. It
    // checks that a text far above the reading cap is still kept whole.
    std::string huge = "{\"theme\": \"mine\"" + std::string(50 * 1024 * 1024, ' ') + "}";
    const Case cases[] = {
        {"a field of the wrong type", "{\n  \"alerts\": \"yes\",\n  \"theme\": \"mine\"\n}"},
        {"truncated", "{\n  \"alerts\": false,\n  \"theme\": \"mi"},
        {"empty", ""},
        {"not UTF-8", "{\"theme\": \"caf\xe9\"}"},
        {"an unknown Claude source", R"({"theme":"mine","claude_source":"elsewhere"})"},
        {"50 MB", huge},
    };
    const Settings next = with([](Settings& s) { s.fade = false; });
    const std::string next_text = *settings_to_text(next);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = write_file(dir / "settings.json", c.bytes);
        // There is no backup yet, so ignoring the damaged file leads straight to the defaults.
        ASSERT_EQ(load_startup_settings(path), default_settings());

        ASSERT_TRUE(save_settings(path, next));
        EXPECT_EQ(read_file(path), next_text);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both texts, one of which can
        // be 50 MB.
        EXPECT_TRUE(read_file(dir / "settings.json.damaged") == c.bytes);
        // The backup rules are those of any save with an unreadable settings.json.
        EXPECT_EQ(read_file(settings_backup_path(path)), next_text);

        // A later save of the now valid file leaves the damaged copy alone.
        ASSERT_TRUE(save_settings(path, default_settings()));
        EXPECT_TRUE(read_file(dir / "settings.json.damaged") == c.bytes);
        // The second save found a valid file holding next_text and copied it, so the backup has
        // the same bytes as before although it was written for another reason.
        EXPECT_EQ(read_file(settings_backup_path(path)), next_text);

        // Damaged again: the copy holds the latest damaged text.
        write_file(path, "[1]");
        // "[1]" is valid JSON but puts a number where alerts needs a boolean, so it counts as
        // damaged. Its copy replaces the earlier one, and the listing still has a single damaged
        // file.
        ASSERT_TRUE(save_settings(path, next));
        EXPECT_EQ(read_file(dir / "settings.json.damaged"), "[1]");
        EXPECT_EQ(list_dir(dir.path()), "settings.json settings.json.bak settings.json.damaged");
    }
}

TEST(SettingsFile, ALinkedSettingsFileStaysALink) {
    TempDir dir;
    const fs::path conf = dir / "conf";
    const fs::path path = conf / "settings.json";
    const fs::path target = write_file(dir / "dotfiles" / "vantor" / "settings.json", kMainText);
    fs::create_directories(conf);
    // The relative target is resolved from conf, the directory of the link, not from the working
    // directory.
    fs::create_symlink("../dotfiles/vantor/settings.json", path);
    EXPECT_EQ(load_startup_settings(path).theme, "main");

    const Settings next = with([](Settings& s) { s.theme = "next"; });
    ASSERT_TRUE(save_settings(path, next));
    // Replacing the path itself would turn the link into a plain file and leave the target with
    // old text. The save must write to the target and leave the link with its relative text.
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(fs::read_symlink(path), "../dotfiles/vantor/settings.json");
    EXPECT_EQ(read_file(target), *settings_to_text(next));
    // The backup is the program's own file beside the link.
    EXPECT_FALSE(fs::is_symlink(settings_backup_path(path)));
    EXPECT_EQ(read_file(settings_backup_path(path)), kMainText);
    EXPECT_EQ(list_dir(conf), "settings.json settings.json.bak");
    // Nothing else may appear beside the target: the backup belongs in the directory of the link.
    EXPECT_EQ(list_dir(target.parent_path()), "settings.json");

    // A damaged target is kept beside the link, and the link still stays.
    write_file(target, "{\"theme\": ");
    ASSERT_TRUE(save_settings(path, next));
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(read_file(conf / "settings.json.damaged"), "{\"theme\": ");
    EXPECT_EQ(*load_settings(target), next);
}

// A pipe, a directory or a device in place of settings.json is refused at once: the start falls
// back to the backup, and a save leaves it alone and fails.
TEST(SettingsFile, SpecialFilesInPlaceOfTheSettingsAreRefused) {
    for (test::SpecialFile kind : test::kSpecialFiles) {
        SCOPED_TRACE(test::special_file_name(kind));
        TempDir dir;
        const fs::path path = dir / "settings.json";
        // place_special_file() also reports whether the test created the file itself. That decides
        // below whether a save may be tried on it.
        const bool own = test::place_special_file(path, kind) == test::Placed::own;
        write_file(settings_backup_path(path), kBackupText);
        {
            // Opening a pipe for reading can block until a writer appears, so a mistake here might
            // hang instead of fail. The guard covers the reading block; the save gets its own.
            test::HangGuard guard("reading the settings");
            auto read = load_settings(path);
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().message, test::special_file_error(kind));
            EXPECT_FALSE(load_startup_settings(path).alerts);  // the backup's [false]
        }
        if (!own) {
            continue;  // never aim a save at the system's own device
        }
        test::StderrCapture err;
        test::HangGuard guard("saving the settings");
        auto saved = save_settings(path, default_settings());
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().message, test::special_file_error(kind));
        // A special file is not treated as damaged settings: it stays in place, no damaged copy is
        // made and the backup keeps its bytes. The save reports one line on stderr.
        EXPECT_TRUE(test::special_file_intact(path, kind));
        EXPECT_EQ(read_file(settings_backup_path(path)), kBackupText);
        EXPECT_FALSE(fs::exists(damaged_path(path)));
        EXPECT_EQ(err.text(), "Vantor: could not save " + path.string() + ": " +
                                  test::special_file_error(kind) + "\n");
    }
}

TEST(SettingsFile, AFailedSaveIsToldOnceUntilASaveSucceeds) {
    TempDir dir;
    const fs::path path = dir / "settings.json";
    const std::string line = "Vantor: could not save " + path.string() + ": Is a directory\n";
    // Capturing starts before the first save, so the text compared later holds everything reported
    // since then.
    test::StderrCapture err;
    write_file(path / "inner", "x");  // a non-empty directory in the file's place
    EXPECT_FALSE(save_settings(path, default_settings()));
    // The second failure has different settings but the same path, so it adds no line.
    EXPECT_FALSE(save_settings(path, with([](Settings& s) { s.fade = false; })));
    EXPECT_EQ(err.text(), line);

    fs::remove_all(path);
    ASSERT_TRUE(save_settings(path, default_settings()));
    // Successful saves print nothing, and they clear the memory of the failure. The same fault at
    // the end of this block is therefore reported anew, which gives the line twice.
    ASSERT_TRUE(save_settings(path, default_settings()));
    EXPECT_EQ(err.text(), line);

    // settings.json is a regular file by now, so a plain remove is enough before the directory
    // takes its place again.
    fs::remove(path);
    write_file(path / "inner", "x");
    EXPECT_FALSE(save_settings(path, default_settings()));
    EXPECT_EQ(err.text(), line + line);

    // Another file has its own state: its parent is a regular file.
    const fs::path other = dir / "plain" / "settings.json";
    // The failure is remembered per path: this one is reported although the last save of the first
    // file has failed too. The reason differs as well, since here the parent is not a directory.
    write_file(dir / "plain", "not a directory");
    EXPECT_FALSE(save_settings(other, default_settings()));
    EXPECT_EQ(err.text(),
              line + line + "Vantor: could not save " + other.string() + ": Not a directory\n");
}

}  // namespace
}  // namespace vantor
