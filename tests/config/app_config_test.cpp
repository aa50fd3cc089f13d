/*
 * Pins the fixed data the program is built from: product fields, the one declared window, the
 * content security policy, the command permissions, the table of page assets and the page's URLs.
 * Expected values are written out here in full, so a change to that data has to be repeated in
 * this file. The assets are instead compared with the page folder on disk, which a helper walks
 * while leaving out tooling, and the npm version fields are read from that same folder. The tests
 * share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "config/configuration.h"
#include "config/page_assets.h"
#include "platform/page_origin.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes unchanged for the exact comparison with the asset table. A file that
// can't be opened gives an empty string rather than an error.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The files the page folder serves: everything but page tooling.
std::map<std::string, fs::path> page_files_on_disk() {
    const fs::path root = VANTOR_PAGE_DIR;
    std::map<std::string, fs::path> out;
    // The loop holds the iterator itself because depth() and disable_recursion_pending() belong to
    // it, not to the entry it points at.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = it->path().filename().string();
        // Depth 0 means directly inside the page folder. The tooling names are skipped only there,
        // so a nested folder named tests would still count as served, while names starting with a
        // dot are skipped at every depth.
        bool top = it.depth() == 0;
        bool tooling =
            name.starts_with(".") ||
            (top && (name == "node_modules" || name == "tests" || name == "package.json" ||
                     name == "package-lock.json" || name.ends_with(".md")));
        if (tooling) {
            // Skipping the folder's own entry is not enough: its children would still be visited,
            // at depth 1, where names such as package.json no longer count as tooling.
            if (it->is_directory()) {
                it.disable_recursion_pending();
            }
            continue;
        }
        if (it->is_regular_file()) {
            // The key is the path a page would request: a file x.css in the folder assets becomes
            // "/assets/x.css", with forward slashes on any platform.
            out["/" + fs::relative(it->path(), root).generic_string()] = it->path();
        }
    }
    return out;
}

TEST(AppConfig, ProductFields) {
    EXPECT_EQ(kProduct.name, "Vantor");
    EXPECT_EQ(kProduct.version, "0.1.3");
    EXPECT_EQ(kProduct.identifier, "dev.pellwick.vantor.customer");
    // The identifier is held in two constants, which have to agree.
    EXPECT_EQ(kProduct.identifier, std::string_view(kBundleId));
    EXPECT_EQ(kProduct.executable_name, "vantor-customer");
    EXPECT_EQ(kProduct.package_name, "vantor");
    EXPECT_EQ(kProduct.description, "Always-on-top usage meter for Claude and Codex plan limits");
}

// The page's package carries the product version (npm reads package.json, so it cannot be
// generated): a bump that forgets it fails here.
TEST(AppConfig, PagePackageCarriesTheProductVersion) {
    // Malformed or empty text makes parse throw, which fails the test.
    const auto read = [](const char* name) {
        return nlohmann::json::parse(read_bytes(fs::path(VANTOR_PAGE_DIR) / name));
    };
    EXPECT_EQ(read("package.json")["version"], kProduct.version);
    const auto lock = read("package-lock.json");
    EXPECT_EQ(lock["version"], kProduct.version);
    // npm's lock file repeats the version in the root package's entry, so a bump has to change
    // both places.
    EXPECT_EQ(lock["packages"][""]["version"], kProduct.version);
}

TEST(AppConfig, DeclaresOnlyTheHiddenWidgetWindow) {
    const AppConfig config = make_app_config(page_assets());
    // Fatal on a mismatch, because front() on an empty vector is undefined.
    ASSERT_EQ(config.windows.size(), 1u);
    const WindowDefinition& w = config.windows.front();
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "/index.html");
    EXPECT_EQ(w.title, "Vantor");
    // Also fatal, since the size is dereferenced next.
    ASSERT_TRUE(w.inner_size.has_value());
    EXPECT_EQ(w.inner_size->width, 480);
    EXPECT_EQ(w.inner_size->height, 58);
    EXPECT_FALSE(w.position.has_value());
    EXPECT_TRUE(w.create);
    EXPECT_FALSE(w.visible);
    EXPECT_FALSE(w.center);
    EXPECT_TRUE(w.transparent);
    EXPECT_FALSE(w.decorations);
    EXPECT_FALSE(w.shadow);
    EXPECT_TRUE(w.always_on_top);
    EXPECT_FALSE(w.always_on_bottom);
    EXPECT_TRUE(w.skip_taskbar);
    EXPECT_TRUE(w.skip_pager);
    EXPECT_FALSE(w.resizable);
    EXPECT_FALSE(w.maximizable);
    EXPECT_FALSE(w.minimizable);
    EXPECT_TRUE(w.closable);
    EXPECT_FALSE(w.fullscreen);
    EXPECT_FALSE(w.maximized);
    EXPECT_FALSE(w.focus);
    EXPECT_TRUE(w.focusable);
    EXPECT_FALSE(w.visible_on_all_workspaces);
    EXPECT_FALSE(w.background_throttling);
    EXPECT_TRUE(w.drag_drop_enabled);
    EXPECT_FALSE(w.zoom_hotkeys_enabled);
    EXPECT_FALSE(w.incognito);
    EXPECT_FALSE(w.javascript_disabled);
    EXPECT_FALSE(w.default_context_menu);
    EXPECT_EQ(w.input_inset, 32);
    // These compare addresses: the config has to point at the shared objects, and an equal copy
    // would fail.
    EXPECT_EQ(config.security_policy, &security_policy());
    EXPECT_EQ(config.permissions, &command_permissions());
    EXPECT_EQ(config.assets, &page_assets());
}

TEST(SecurityPolicy, ExactText) {
    // The text below lists the directives in alphabetical order, joined by "; " with nothing after
    // the last one.
    EXPECT_EQ(security_policy().directives().size(), 14u);
    EXPECT_EQ(security_policy().text(),
              "base-uri 'none'; connect-src 'none'; default-src 'none'; font-src 'self'; "
              "form-action 'none'; frame-ancestors 'none'; frame-src 'none'; img-src 'self'; "
              "object-src 'none'; script-src 'self'; script-src-attr 'none'; "
              "style-src 'self' 'unsafe-inline'; style-src-attr 'unsafe-inline'; "
              "worker-src 'none'");
}

TEST(CommandPermissions, TwentyCommandsForWindowMainOnLocalPagesOnly) {
    // Order matters, as entries are compared by index. The first eleven are the program's own
    // commands; the other nine are the window operations and the two event calls.
    const std::vector<std::string_view> expected = {
        "get_snapshots",
        "show_widget",
        "get_settings",
        "get_widget_position",
        "save_widget_position",
        "widget_pointer_state",
        "drag_widget",
        "refresh_now",
        "reset_widget_position",
        "register_themes",
        "show_context_menu",
        "window_available_monitors",
        "window_current_monitor",
        "window_primary_monitor",
        "window_outer_position",
        "window_outer_size",
        "window_set_position",
        "window_set_size",
        "listen",
        "unlisten",
    };
    auto entries = command_permissions().entries();
    // Stops the test before the loop could index past the end of a shorter list.
    ASSERT_EQ(entries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entries[i].command, expected[i]);
        EXPECT_EQ(entries[i].window_label, "main");
        EXPECT_TRUE(entries[i].local_only);
    }
}

TEST(CommandPermissions, Gate) {
    struct Case {
        std::string_view label;
        std::string_view origin;
        std::string_view command;
        bool allowed;
    };
    // Label, origin and command must all match exactly. A capital letter, a trailing space or an
    // added port is enough to turn an allowed case into a refused one.
    const Case cases[] = {
        {"main", "vantor://localhost", "get_snapshots", true},
        {"main", "vantor://localhost", "show_context_menu", true},
        {"main", "vantor://localhost", "window_set_size", true},
        {"main", "vantor://localhost", "listen", true},
        {"main", "vantor://localhost", "unlisten", true},
        // Sign-in windows get nothing.
        {"claude-connect", "vantor://localhost", "get_snapshots", false},
        {"claude-connect", "https://claude.ai", "get_snapshots", false},
        {"claude-auth-1", "vantor://localhost", "listen", false},
        {"claude-auth-12", "https://claude.ai", "window_outer_position", false},
        {"Main", "vantor://localhost", "get_snapshots", false},
        {"main ", "vantor://localhost", "get_snapshots", false},
        {"", "vantor://localhost", "get_snapshots", false},
        // A remote page, or any other origin, in window main.
        {"main", "https://claude.ai", "get_snapshots", false},
        {"main", "https://evil.example", "listen", false},
        {"main", "http://localhost", "get_settings", false},
        {"main", "vantor://localhost:1420", "get_settings", false},
        {"main", "vantor://other", "get_settings", false},
        {"main", "null", "get_settings", false},
        {"main", "", "get_settings", false},
        // Names outside the list, near misses included; shell operations that are not granted.
        {"main", "vantor://localhost", "Get_snapshots", false},
        {"main", "vantor://localhost", "get_snapshots ", false},
        {"main", "vantor://localhost", "get_snapshot", false},
        {"main", "vantor://localhost", "", false},
        {"main", "vantor://localhost", "emit", false},
        {"main", "vantor://localhost", "window_hide", false},
        {"main", "vantor://localhost", "window_show", false},
        {"main", "vantor://localhost", "window_close", false},
        {"main", "vantor://localhost", "plugin:autostart|enable", false},
        {"main", "vantor://localhost", "plugin:global-shortcut|register", false},
        {"main", "vantor://localhost", "plugin:notification|notify", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(command_permissions().allows(c.label, c.origin, c.command), c.allowed)
            << c.label << " | " << c.origin << " | " << c.command;
    }
}

TEST(CommandPermissions, ProgramCommandsAreTheEleven) {
    int count = 0;
    for (const auto& e : command_permissions().entries()) {
        if (command_permissions().is_program_command(e.command)) {
            ++count;
        }
    }
    // Of the twenty granted commands nine are not program commands; the two checks below take one
    // event call and one window operation from those.
    EXPECT_EQ(count, 11);
    EXPECT_FALSE(command_permissions().is_program_command("listen"));
    EXPECT_FALSE(command_permissions().is_program_command("window_set_size"));
}

TEST(AssetTable, ServesEveryPageFileByteExactWithItsType) {
    // A page file with an extension not listed here fails the test until its type is added.
    const std::map<std::string, std::string_view> types = {
        {".html", "text/html"},   {".js", "text/javascript"},    {".css", "text/css"},
        {".woff2", "font/woff2"}, {".woff", "font/woff"},        {".svg", "image/svg+xml"},
        {".png", "image/png"},    {".json", "application/json"},
    };
    auto files = page_files_on_disk();
    // Without this, an empty folder and an empty table would agree and the loop would check
    // nothing.
    ASSERT_FALSE(files.empty());
    // Equal counts, together with the lookup of each disk path below, show that the table holds no
    // entry without a file behind it.
    EXPECT_EQ(page_assets().entries().size(), files.size());
    for (const auto& [path, file] : files) {
        const Asset* asset = page_assets().find(path);
        ASSERT_NE(asset, nullptr) << path;
        EXPECT_EQ(asset->path, path);
        // The length is passed explicitly because fonts and images can contain zero bytes, which
        // would end a C string early.
        std::string bytes(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size());
        EXPECT_EQ(bytes, read_bytes(file)) << path;
        auto type = types.find(fs::path(path).extension().string());
        ASSERT_NE(type, types.end()) << "unexpected page file type: " << path;
        EXPECT_EQ(asset->content_type, type->second) << path;
    }
    ASSERT_NE(page_assets().find("/index.html"), nullptr);
    ASSERT_NE(page_assets().find("/bridge.js"), nullptr);
}

TEST(AssetTable, LooksUpByExactPathOnly) {
    // Lookup does no normalizing: queries, fragments, dot segments and doubled slashes are not
    // resolved, and "/" does not stand for the index page. "/package.json" exists in the page
    // folder but is left out as tooling.
    for (std::string_view path :
         {"", "/", "index.html", "/INDEX.HTML", "/index.html?x=1", "/index.html#top",
          "//index.html", "/./index.html", "/assets/../index.html", "/index.htm", "/index.html/",
          "/missing.js", "/node_modules/x.js", "/package.json"}) {
        EXPECT_EQ(page_assets().find(path), nullptr) << path;
    }
}

TEST(AssetTable, ContentTypes) {
    struct Case {
        std::string_view path;
        std::string_view type;
    };
    // Naming Case in each element lets the loop deduce an initializer_list from the braces.
    for (const auto& c : {
             Case{"/index.html", "text/html"},
             Case{"/bridge.js", "text/javascript"},
             Case{"/a/b.mjs", "text/javascript"},
             Case{"/assets/index-CZRy9s0P.css", "text/css"},
             Case{"/assets/caveat-latin-500-normal-B9SDL8cy.woff2", "font/woff2"},
             Case{"/assets/jetbrains-mono-vietnamese-400-normal-CqNFfHCs.woff", "font/woff"},
             Case{"/icon.svg", "image/svg+xml"},
             Case{"/themes.json", "application/json"},
             Case{"/README", ""},
             Case{"/.js", ""},
             Case{"/archive.tar.gz", ""},
             Case{"/x.HTML", ""},
         }) {
        // Only the last extension counts, in lower case, so "/archive.tar.gz" is looked up as .gz
        // and has no type. "/.js" is a bare dot name without an extension. An unknown type is an
        // empty string, not an error.
        EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
    }
    EXPECT_TRUE(is_html("text/html"));
    EXPECT_FALSE(is_html("text/css"));
}

TEST(AssetTable, PageDocumentIsTitledVantor) {
    const Asset* index = page_assets().find("/index.html");
    ASSERT_NE(index, nullptr);
    std::string html(reinterpret_cast<const char*>(index->bytes.data()), index->bytes.size());
    // The same title is set on the window definition, so the two have to change together.
    EXPECT_NE(html.find("<title>Vantor</title>"), std::string::npos);
}

TEST(PageOrigin, Urls) {
    // The leading slash is added only when it is missing, so both spellings give one URL.
    EXPECT_EQ(page_url("/index.html"), "vantor://localhost/index.html");
    EXPECT_EQ(page_url("index.html"), "vantor://localhost/index.html");
    // The origin has no trailing slash. This exact string is the one the permission cases above
    // accept.
    EXPECT_EQ(kPageOrigin, "vantor://localhost");
}

}  // namespace
}  // namespace vantor
