/*
 * Checks the settings text format and the way settings files are loaded and saved. The text tests
 * compare the written form byte for byte and run a table of accepted and refused inputs through
 * parse_settings. The file tests put settings.json and its backup into each pairing of missing,
 * valid, invalid and too large, then check which one a startup load picks and what a save leaves
 * in both. The remaining cases cover directory creation, the size limit and saves that fail.
 */
#include "engine/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "support/temp_dir.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;
using test::list_dir;
using test::read_file;
using test::TempDir;
using test::write_file;

// Compared byte for byte, so key order, the two-space indent and the lack of a final line break
// are all part of the format.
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

// Starts from the defaults, so an expected value names just the fields that a case changes.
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
    // Each field differs from its default. One that was skipped in writing or reading would come
    // back as the default and break the comparison.
    const Settings s{false,
                     false,
                     "",
                     "Ünïcode ☕ \"quoted\"\n",
                     ProviderDisplay::codex,
                     Wording::technical,
                     ClaudeSource::disconnected,
                     true};
    const std::string text = *settings_to_text(s);
    // Letters outside ASCII are written as they are, while the quotes and the line break are
    // escaped.
    EXPECT_NE(text.find("\"Ünïcode ☕ \\\"quoted\\\"\\n\""), std::string::npos) << text;
    EXPECT_EQ(*parse_settings(text), s);
}

TEST(SettingsText, TextThatIsNotUtf8CannotBeWritten) {
    // The byte 0xff is not valid anywhere in UTF-8, so the writer has to report an error instead
    // of producing a file that the parser would refuse.
    auto r = settings_to_text(with([](Settings& s) { s.theme = "\xff"; }));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoErrorKind::invalid_data);
}

struct ParseCase {
    const char* name;
    std::string text;
    std::optional<Settings> expected;  // nothing: invalid
};

TEST(SettingsText, AcceptedAndRefusedForms) {
    const Settings d = default_settings();
    // Missing keys and missing trailing array elements take their defaults, and array elements go
    // by position. An unknown name for provider_display or wording falls back to the default, but
    // an unknown claude_source refuses the whole text. Repeated keys are refused even when the key
    // itself is unknown, and nothing except white space may surround the value.
    const std::vector<ParseCase> cases = {
        {"object with only theme", R"({"theme":"nixie"})",
         with([](Settings& s) { s.theme = "nixie"; })},
        {"array with only false", "[false]", with([](Settings& s) { s.alerts = false; })},
        {"array with empty hotkey", R"([true,true,"","tide"])", with([](Settings& s) {
             // The third and fourth array places are the hotkey and the theme. An empty hotkey is
             // a value of its own and is not replaced by the default.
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
            ASSERT_TRUE(r) << c.name << ": " << r.error().message;
            EXPECT_EQ(*r, *c.expected) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            // Refusals share one error kind whatever the cause, so callers can tell bad content
            // from a missing file or a system error.
            EXPECT_EQ(r.error().kind, IoErrorKind::invalid_data) << c.name;
        }
    }
}

TEST(SettingsText, ErrorsNameTheRecordAndTheSourceValues) {
    EXPECT_NE(parse_settings("7").error().message.find("struct Settings"), std::string::npos);
    const std::string unknown = parse_settings(R"({"claude_source":"cloud"})").error().message;
    // The message for an unknown source lists the accepted names, so someone editing the file by
    // hand can see what to write.
    for (const char* name : {"`auto`", "`code`", "`web`", "`disconnected`"}) {
        EXPECT_NE(unknown.find(name), std::string::npos) << unknown;
    }
}

TEST(SettingsFile, SizeCapOfTheReader) {
    TempDir dir;
    std::string padded = "{}";
    // The braces and 65534 spaces make exactly 65536 bytes, the largest size accepted. One more
    // space is refused although the text is still valid JSON, so size alone decides.
    padded.resize(65536, ' ');
    EXPECT_TRUE(load_settings(write_file(dir / "exact.json", padded)));
    padded.push_back(' ');
    auto over = load_settings(write_file(dir / "over.json", padded));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "File is too large");
    // A missing file has its own error and is not reported as invalid content.
    EXPECT_TRUE(load_settings(dir / "missing.json").error().not_found());
}

TEST(SettingsFile, Paths) {
    EXPECT_EQ(settings_path(fs::path("/c/dev.pellwick.vantor.customer")),
              fs::path("/c/dev.pellwick.vantor.customer/settings.json"));
    // Without a config directory there is no path, and load_startup_settings accepts that and
    // returns the defaults.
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
// The short array form sets alerts to false and leaves the theme alone, so settings loaded from
// the backup cannot be mistaken for those from the main file.
const std::string kBackupText = "[false]";
// Breaks off before the value, like a file that was only partly written.
const std::string kInvalidText = "{\"theme\": ";

std::string content_for(FileState state, const std::string& valid) {
    switch (state) {
        case FileState::valid:
            return valid;
        case FileState::invalid:
            return kInvalidText;
        case FileState::too_large:
            // Two braces and 65535 spaces make 65537 bytes, one over the limit. The content would
            // parse, so the limit is the reason it is turned down.
            return "{}" + std::string(65535, ' ');
        default:
            return {};
    }
}

void place(const fs::path& path, FileState state, const std::string& valid) {
    // A missing file is expressed by writing nothing; an empty file would be a different case, an
    // invalid one.
    if (state != FileState::missing) {
        write_file(path, content_for(state, valid));
    }
}

// Used for both files, which gives 16 pairings in each of the two tests that loop over it.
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
            const std::string before = list_dir(dir.path());

            const Settings loaded = load_startup_settings(path);
            // A valid main file wins, then a valid backup, then the defaults. With an invalid main
            // file and a valid backup, for example, the result has alerts off and the default
            // theme.
            const Settings expected = main == FileState::valid     ? main_settings
                                      : backup == FileState::valid ? backup_settings
                                                                   : default_settings();
            EXPECT_EQ(loaded, expected) << state_name(main) << " / " << state_name(backup);
            // Loading from the backup must not repair the main file or create anything: the names
            // in the directory stay the same, and the main file keeps its bytes.
            EXPECT_EQ(list_dir(dir.path()), before);
            if (main != FileState::missing) {
                EXPECT_EQ(read_file(path), content_for(main, kMainText));
            }
        }
    }
    // Having no path at all is treated like having no files.
    EXPECT_EQ(load_startup_settings(std::nullopt), default_settings());
}

TEST(SettingsFile, SaveKeepsAValidBackupInEveryState) {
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

            // Saving works from each starting state, so damaged or oversized old files never block
            // new settings. With an invalid main file and a valid backup, the backup keeps its old
            // text, because copying the damaged file over it would lose the last good settings.
            ASSERT_TRUE(save_settings(path, next)) << label;
            EXPECT_EQ(read_file(path), next_text) << label;
            // A valid current file is copied byte for byte; else a valid backup stays; else the
            // backup receives the new text.
            const std::string expected_backup = main == FileState::valid     ? kMainText
                                                : backup == FileState::valid ? kBackupText
                                                                             : next_text;
            EXPECT_EQ(read_file(bak), expected_backup) << label;
            // The exact listing also shows that no temporary file is left behind.
            EXPECT_EQ(list_dir(dir.path()), "settings.json settings.json.bak") << label;
            EXPECT_EQ(*load_settings(path), next) << label;
        }
    }
}

TEST(SettingsFile, SaveCreatesAPrivateDirectory) {
    TempDir dir;
    // Two directory levels are missing here, and the save has to create both. The mode is checked
    // on the inner one, which holds the settings.
    const fs::path path = dir / "config" / "dev.pellwick.vantor.customer" / "settings.json";
    ASSERT_TRUE(save_settings(path, default_settings()));
    struct stat st {};
    ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
    // The mask keeps just the permission bits, as st_mode also holds the file type. Access is for
    // the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(read_file(path), kDefaultText);
    // There was no earlier file to copy, so the backup starts out with the same text as the main
    // file.
    EXPECT_EQ(read_file(settings_backup_path(path)), kDefaultText);
}

TEST(SettingsFile, FailedSaveChangesNothing) {
    const Settings next = with([](Settings& s) { s.theme = "next"; });
    {
        // The parent path is a regular file.
        TempDir dir;
        // A regular file stands where the directory should be, so the failure comes from the
        // system and has the os kind, not invalid_data.
        write_file(dir / "config", "not a directory");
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
        // A directory with something in it cannot be replaced by a file, so the save fails at
        // settings.json itself, when the backup may already have been touched.
        write_file(path / "inside", "x");
        place(settings_backup_path(path), backup, kBackupText);
        ASSERT_FALSE(save_settings(path, next)) << state_name(backup);
        EXPECT_EQ(read_file(path / "inside"), "x");
        // With no backup beforehand, putting things back means removing any that the save created.
        // An invalid backup is restored too, byte for byte, since a failed save must not judge its
        // content.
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
    // The 70000-character hotkey takes the text past the 65536 bytes that the reader accepts, so a
    // save cannot produce a file that the next start would refuse to load.
    auto large = save_settings(path, with([](Settings& s) { s.hotkey.assign(70000, 'k'); }));
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().kind, IoErrorKind::invalid_data);
    EXPECT_EQ(large.error().message, "Settings are too large");
    // The byte 0xc3 opens a two-byte UTF-8 sequence that never gets its second byte, so the text
    // cannot be written.
    EXPECT_FALSE(save_settings(path, with([](Settings& s) { s.theme = "\xc3"; })));
    EXPECT_EQ(read_file(path), kMainText);
    // No backup has appeared either, which shows that both refusals came before the step that
    // copies the current file.
    EXPECT_EQ(list_dir(dir.path()), "settings.json");
}

}  // namespace
}  // namespace vantor
