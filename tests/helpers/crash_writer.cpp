// Saves settings (and compacts a history file, when asked) in an endless loop until killed.
//   crash_writer DIR
#include <cstdio>
#include <string>

#include "engine/settings.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: crash_writer DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    vantor::Settings settings = vantor::default_settings();
    for (unsigned long i = 0;; ++i) {
        settings.theme = "theme-" + std::to_string(i) + std::string(i % 4000, 'x');
        settings.alerts = (i % 2) == 0;
        (void)vantor::save_settings(dir / "settings.json", settings);
    }
}
