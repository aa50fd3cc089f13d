/*
 * Checks start at login through an XDG desktop entry: enabling writes vantor.desktop, disabling
 * deletes it, and the state is read back from the file. Each service is made with a folder and a
 * program path, so the tests work in temp folders and never touch the real autostart folder. Two
 * further tests cover the quoting of the program path and the choice of the folder from the
 * environment.
 */
#include "platform/autostart.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vantor {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

TEST(XdgAutostart, EnableWritesTheEntryAndDisableDeletesIt) {
    TempDir dir;
    const fs::path autostart = dir / "config" / "autostart";
    auto service = make_xdg_autostart(autostart, "/opt/vantor/bin/vantor-customer");
    // The result is tested twice: first that the query worked at all, then for its value. A
    // missing folder is an answer of false and not a failure.
    ASSERT_TRUE(service->is_enabled());
    EXPECT_FALSE(*service->is_enabled()) << "no file: not enabled";
    EXPECT_TRUE(service->disable()) << "disabling what is off succeeds";

    ASSERT_TRUE(service->enable());
    const fs::path file = autostart / "vantor.desktop";
    EXPECT_EQ(test::read_file(file),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Vantor\n"
              "Exec=\"/opt/vantor/bin/vantor-customer\"\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_TRUE(*service->is_enabled());
    EXPECT_EQ(test::list_dir(autostart), "vantor.desktop") << "no temporary left behind";
    ASSERT_TRUE(service->enable()) << "enabling twice rewrites";

    ASSERT_TRUE(service->disable());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(*service->is_enabled());
}

TEST(XdgAutostart, HiddenTrueInTheEntryGroupMeansDisabled) {
    struct Case {
        std::string text;
        bool enabled;
    };
    // Only the exact value \"true\" in the main group disables. Carriage returns and spaces around
    // the equals sign are accepted, \"True\" is not, and a Hidden key in an action group has no
    // effect. An empty file still counts as enabled.
    for (const Case& c : {
             Case{"[Desktop Entry]\nExec=x\n", true},
             Case{"[Desktop Entry]\nHidden=true\n", false},
             Case{"[Desktop Entry]\r\nHidden = true\r\n", false},
             Case{"[Desktop Entry]\nHidden=false\n", true},
             Case{"[Desktop Entry]\nHidden=True\n", true},
             Case{"[Desktop Action x]\nHidden=true\n", true},
             Case{"", true},
         }) {
        TempDir dir;
        test::write_file(dir / "vantor.desktop", c.text);
        auto got = make_xdg_autostart(dir.path(), "/bin/true")->is_enabled();
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.enabled) << c.text;
    }
}

TEST(XdgAutostart, FailuresAreReportedAndLeaveTheFileSystemAlone) {
    TempDir dir;
    // The folder's parent is a regular file: enabling cannot create it.
    const fs::path blocker = test::write_file(dir / "blocker", "x");
    EXPECT_FALSE(make_xdg_autostart(blocker / "autostart", "/bin/true")->enable());
    EXPECT_EQ(test::read_file(blocker), "x");

    // A non-empty directory where the entry goes: disabling and querying fail.
    test::write_file(dir / "busy" / "vantor.desktop" / "inner", "y");
    auto busy = make_xdg_autostart(dir / "busy", "/bin/true");
    // A directory with content cannot be removed like a file, and it must not be emptied to make
    // room; the inner file is checked at the end.
    EXPECT_FALSE(busy->disable());
    EXPECT_FALSE(busy->is_enabled());
    EXPECT_FALSE(busy->enable());
    EXPECT_EQ(test::read_file(dir / "busy" / "vantor.desktop" / "inner"), "y");

    // A program path that no desktop entry can hold.
    EXPECT_FALSE(make_xdg_autostart(dir / "a", "relative/vantor")->enable());
    // The byte FF never occurs in valid UTF-8. Like the relative path, it is refused before an
    // entry is written.
    EXPECT_FALSE(make_xdg_autostart(dir / "b", "/opt/\xFF/vantor")->enable());
    EXPECT_FALSE(fs::exists(dir / "a" / "vantor.desktop"));
    EXPECT_FALSE(fs::exists(dir / "b" / "vantor.desktop"));
}

TEST(XdgAutostart, ExecQuotingTable) {
    struct Case {
        std::string path;
        std::string exec;
    };
    // Two escapes are applied in turn. A quote becomes backslash quote, and the key file then
    // doubles that backslash. A newline gets only the second escape, and a percent sign is doubled
    // because it would otherwise start a field code.
    for (const Case& c : {
             Case{"/usr/bin/vantor", R"("/usr/bin/vantor")"},
             Case{"/home/a b/vantor", R"("/home/a b/vantor")"},
             // The quoting escape's backslash is doubled by the key file's string escapes.
             Case{"/x/\"q\"/v", R"("/x/\\"q\\"/v")"},
             Case{"/x/$HOME/`id`/v", R"("/x/\\$HOME/\\`id\\`/v")"},
             // A backslash takes the quoting escape, then the key file doubles both: four.
             Case{"/x\\y/v", R"("/x\\\\y/v")"},
             Case{"/100%/v", R"("/100%%/v")"},
             Case{"/x;y&z|w/v", R"("/x;y&z|w/v")"},
             Case{"/new\nline/v", R"("/new\nline/v")"},
             Case{"/caf\xC3\xA9/v", "\"/caf\xC3\xA9/v\""},
         }) {
        EXPECT_EQ(desktop_exec_value(c.path), c.exec) << c.path;
    }
}

TEST(XdgAutostart, FolderFollowsXdgConfigHome) {
    const char* saved_xdg = std::getenv("XDG_CONFIG_HOME");
    const char* saved_home = std::getenv("HOME");
    // Copied because setenv may invalidate what getenv returned; afterwards the old pointers are
    // only tested for null.
    const std::string xdg = saved_xdg ? saved_xdg : "";
    const std::string home = saved_home ? saved_home : "";
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(autostart_dir(), fs::path("/cfg/autostart"));
    // A relative value is ignored, and the folder under HOME is used as if the variable were not
    // set.
    setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ(autostart_dir(), fs::path("/home/u/.config/autostart"));
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    EXPECT_EQ(autostart_dir(), std::nullopt);
    // Puts both variables back, and removes one that was not set before, since later tests share
    // this process.
    saved_xdg ? setenv("XDG_CONFIG_HOME", xdg.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
    saved_home ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME");
}

}  // namespace
}  // namespace vantor
