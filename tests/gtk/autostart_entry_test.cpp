// The autostart entry as the desktop reads it: GLib's key-file and command-line parsers (the
// ones desktop sessions use to start autostart entries) get the program path back exactly.

#include <glib.h>

#include <gtest/gtest.h>

#include "platform/autostart.h"
#include "support/temp_dir.h"

namespace vantor::test {
namespace {

TEST(AutostartEntry, GlibReadsTheExactProgramPathBack) {
    for (const std::string path : {
             "/usr/bin/vantor-customer",
             "/home/a b/.local/bin/vantor",
             "/opt/it's \"quoted\"/vantor",
             "/x/$HOME/`id`;rm -rf ~/v",
             "/back\\slash/v",
             "/100% sure/%f/v",
             "/tab\there/v",
             "/caf\xC3\xA9/v",
         }) {
        TempDir dir;
        ASSERT_TRUE(make_xdg_autostart(dir.path(), path)->enable());
        GKeyFile* file = g_key_file_new();
        ASSERT_TRUE(g_key_file_load_from_file(file, (dir / "vantor.desktop").c_str(),
                                              G_KEY_FILE_NONE, nullptr));
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        ASSERT_NE(exec, nullptr) << path;
        // Field codes are expanded before the split: "%%" stands for "%".
        std::string command;
        for (const char* c = exec; *c != '\0'; ++c) {
            command += *c;
            if (c[0] == '%' && c[1] == '%') {
                ++c;
            }
        }
        gint argc = 0;
        gchar** argv = nullptr;
        ASSERT_TRUE(g_shell_parse_argv(command.c_str(), &argc, &argv, nullptr)) << exec;
        ASSERT_EQ(argc, 1) << exec;
        EXPECT_EQ(std::string(argv[0]), path) << exec;
        EXPECT_FALSE(g_key_file_get_boolean(file, "Desktop Entry", "Hidden", nullptr));
        g_strfreev(argv);
        g_free(exec);
        g_key_file_free(file);
    }
}

}  // namespace
}  // namespace vantor::test
