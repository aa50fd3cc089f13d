/*
 * Checks which Codex executable is chosen, by building directory trees from copies of the fake
 * app-server, scripts, junk files and symlinks in a temporary directory. codex_candidates lists
 * the paths to look at whether or not they exist; find_codex_executables keeps those that pass
 * native_executable_path, resolved and without duplicates; a reading then starts the first of them
 * that can be started. The tests compare these lists in order, and the fixture's started method
 * confirms the choice by running a reading and asking the fake what it was started as. The search
 * also looks in fixed places outside the tree, so tests that such a find would upset skip
 * themselves on a machine that has a Codex there.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/providers/codex/provider.h"
#include "support/children.h"
#include "support/fake_codex.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

const fs::perms kExecutable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
// Readable but not executable, for files that must fail on the missing execute bit alone.
const fs::perms kPlain = fs::perms::owner_read | fs::perms::owner_write;

fs::path put_file(const fs::path& path, const std::string& content, fs::perms perms) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before its mode changes and before anything tries to run it.
    std::ofstream(path, std::ios::binary) << content;
    fs::permissions(path, perms);
    return path;
}

// A copy of the fake app-server, so each location is a distinct executable.
fs::path put_fake(const fs::path& path, fs::perms perms = kExecutable) {
    fs::create_directories(path.parent_path());
    fs::copy_file(test::fake_codex_path(), path, fs::copy_options::overwrite_existing);
    // Set after the copy, so that kPlain can take the execute bits away from an otherwise good
    // executable.
    fs::permissions(path, perms);
    return path;
}

// The target is not checked, so a dangling link can be made. An existing link is an error, which
// is why tests that build the same tree twice must remove it first.
fs::path put_symlink(const fs::path& target, const fs::path& link) {
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
    return link;
}

// The older package layout, with the executable in vendor/TRIPLE/codex; vendored_bin below builds
// the newer one.
fs::path vendored(const fs::path& package) {
    return package / "vendor" / std::string(kCodexTargetTriple) / "codex" / "codex";
}

// The fixed places outside the test's tree must not hold a Codex, or the search would find it.
bool machine_has_codex() {
    // Uses the search's own check, so a script or a broken link in these places does not make the
    // tests skip.
    return native_executable_path("/opt/homebrew/bin/codex") ||
           native_executable_path("/usr/local/bin/codex");
}

class CodexSearchTest : public test::NoChildLeftTest {
  protected:
    // The search returns resolved paths, so expected paths have to be resolved as well. This
    // throws for a path that does not exist.
    fs::path canon(const fs::path& p) const { return fs::canonical(p); }

    // Runs a reading and returns the executable the fake reports it was started as (empty when
    // none started).
    std::string started(const std::map<std::string, std::string>& env,
                        Result<UsageSnapshot, ProviderError>* out = nullptr) {
        // The only step is an exit, so the reading itself fails; what matters is which executable
        // got as far as reporting its start. The record directory lies apart from the trees that
        // the tests build.
        test::FakeCodexScenario scenario(dir_.path() / "record", {{{"exit", 0}}});
        auto vars = env;
        vars["TMPDIR"] = dir_.path();
        // A new state for each call, so nothing carries over from an earlier reading.
        CodexProviderState state;
        auto result = read_codex_usage(state, test::env_table(vars));
        // A caller that expects no start passes out to see the error as well.
        if (out) {
            *out = std::move(result);
        }
        const auto info = scenario.start_info();
        return info.empty() ? std::string() : info[0];
    }

    void SetUp() override { fs::create_directories(dir_.path() / "record"); }

    test::TempDir dir_;
};

TEST_F(CodexSearchTest, NativeExecutableCheck) {
    const fs::path d = dir_.path();
    const fs::path fake = put_fake(d / "fake");
    // Has its execute bits, so only the file type can rule it out. Opening a FIFO for reading
    // blocks until a writer appears, so the check must not simply open whatever it is given.
    mkfifo((d / "fifo").c_str(), 0755);
    struct Row {
        const char* name;
        fs::path path;
        bool passes;
    };
    // Two bytes are the least that can pass: "M" is too short, "MZ" passes and "#!" is refused as
    // a script. Any execute bit is enough, even the one for others on a file whose owner has none.
    // Links are followed to their end, and a directory fails although it has execute bits of its
    // own.
    const Row rows[] = {
        {"native executable", fake, true},
        {"zero bytes", put_file(d / "empty", "", kExecutable), false},
        {"one byte", put_file(d / "one", "M", kExecutable), false},
        {"two bytes that are not #!", put_file(d / "two", "MZ", kExecutable), true},
        {"launcher script", put_file(d / "script", "#!/bin/sh\nexit 0\n", kExecutable), false},
        {"exactly #!", put_file(d / "bang", "#!", kExecutable), false},
        {"no execute bit", put_fake(d / "plain", kPlain), false},
        {"only the others' execute bit", put_fake(d / "others", kPlain | fs::perms::others_exec),
         true},
        {"directory", d, false},
        {"fifo", d / "fifo", false},
        {"missing", d / "missing", false},
        {"dangling symlink", put_symlink(d / "missing", d / "dangling"), false},
        {"symlink chain", put_symlink(put_symlink(fake, d / "link1"), d / "link2"), true},
        {"empty path", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = native_executable_path(row.path);
        EXPECT_EQ(result.has_value(), row.passes);
        if (result) {
            // For the symlink chain this is the fake itself and not link2: the result names the
            // file that will run.
            EXPECT_EQ(*result, canon(row.path));
        }
    }
}

// Once VANTOR_CODEX_BIN is set, even to the empty string, the search looks nowhere else. A working
// codex stands on the PATH in every row, so a fallback to it would show up as an unexpected entry.
TEST_F(CodexSearchTest, ChosenExecutableAloneDecides) {
    const fs::path d = dir_.path();
    const fs::path on_path = put_fake(d / "bin" / "codex");
    const fs::path chosen = put_fake(d / "chosen" / "real-codex");
    const fs::path link = put_symlink(chosen, d / "links" / "codex");
    const fs::path script = put_file(d / "script", "#!/bin/sh\nexec true\n", kExecutable);
    struct Row {
        const char* name;
        std::string value;
        Paths found;
    };
    const Row rows[] = {
        {"a launcher script", script, {}},
        {"a directory", d / "chosen", {}},
        {"a missing path", d / "missing", {}},
        {"the empty string", "", {}},
        {"a symlink to the native executable", link, {canon(chosen)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto env = test::env_table({{"VANTOR_CODEX_BIN", row.value},
                                          {"PATH", (d / "bin").string()},
                                          {"HOME", d.string()}});
        EXPECT_EQ(find_codex_executables(env), row.found);
    }

    Result<UsageSnapshot, ProviderError> result = ProviderError{};
    // The unusable choice ends in NotInstalled and starts nothing, although the PATH holds a good
    // executable.
    EXPECT_EQ(started({{"VANTOR_CODEX_BIN", script}, {"PATH", (d / "bin").string()}}, &result), "");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), ProviderError::of(ProviderErrorKind::NotInstalled));

    // The link's target is what runs.
    EXPECT_EQ(started({{"VANTOR_CODEX_BIN", link}, {"PATH", (d / "bin").string()}}),
              canon(chosen).string());
    // Without the variable the PATH finds its own.
    EXPECT_EQ(started({{"PATH", (d / "bin").string()}}), canon(on_path).string());
}

TEST_F(CodexSearchTest, LauncherOnPathLeadsToItsVendoredExecutable) {
    if (machine_has_codex()) {
        GTEST_SKIP() << "a Codex is installed in a fixed place on this machine";
    }
    // The PATH will hold prefix/bin, and from there the search goes to lib/node_modules beside it,
    // which is where the packages are put.
    const fs::path prefix = dir_.path() / "usr" / "local";
    const fs::path packages = prefix / "lib" / "node_modules" / "@openai";
    const fs::path launcher = put_file(packages / "codex" / "bin" / "codex.js",
                                       "#!/usr/bin/env node\nrequire('x');\n", kExecutable);
    // Finding this link is not enough, since it ends at a script that the native check refuses.
    // The executables come from the package directories instead.
    put_symlink(launcher, prefix / "bin" / "codex");
    const fs::path native = put_fake(vendored(packages / "codex"));
    const fs::path platform = put_fake(vendored(packages / "codex-linux-x64"));
    // A good executable in a package with another name: it must be missing from the list below.
    put_fake(vendored(packages / "other-package"));
    // node_modules inside the PATH entry comes before its parent's lib/node_modules.
    const fs::path local =
        put_fake(vendored(prefix / "bin" / "node_modules" / "@openai" / "codex"));

    const auto env = test::env_table({{"PATH", (prefix / "bin").string()}});
    EXPECT_EQ(find_codex_executables(env), (Paths{canon(local), canon(native), canon(platform)}));

    // With the nearer copy gone, the next in the list moves up and is the one started.
    fs::remove(local);
    EXPECT_EQ(started({{"PATH", (prefix / "bin").string()}}), canon(native).string());
}

// The newer package layout: the same vendor/TRIPLE directory, but with the executable in bin.
fs::path vendored_bin(const fs::path& package) {
    return package / "vendor" / std::string(kCodexTargetTriple) / "bin" / "codex";
}

// npm installs of today's packages: PATH holds node_modules/.bin (project-local) or PREFIX/bin
// (global), whose codex links to the JavaScript launcher; the native executable sits in the
// platform package, beside the main package or nested inside it.
TEST_F(CodexSearchTest, NpmInstallsOfTodaysPackages) {
    if (machine_has_codex()) {
        GTEST_SKIP() << "a Codex is installed in a fixed place on this machine";
    }
    const fs::path d = dir_.path();
    const std::string launcher_text = "#!/usr/bin/env node\nimport('../lib/codex.js');\n";
    // The package with its launcher, linked from `bin` as npm links it.
    const auto install = [&](const fs::path& modules, const fs::path& bin) {
        const fs::path launcher = put_file(modules / "@openai" / "codex" / "bin" / "codex.js",
                                           launcher_text, kExecutable);
        put_symlink(launcher, bin / "codex");
        return modules / "@openai";
    };

    struct Row {
        const char* name;
        // A function and not a finished list, because the rows use the same directories: each tree
        // may be built only after the previous one is removed.
        std::function<Paths()> layout;  // builds the tree, returns the expected executables
        std::string path;
    };
    const fs::path local = d / "project" / "node_modules";
    const fs::path prefix = d / "prefix";
    const fs::path global = prefix / "lib" / "node_modules";
    const Row rows[] = {
        {"local, platform package beside the main one",
         [&] {
             const fs::path openai = install(local, local / ".bin");
             return Paths{canon(put_fake(vendored_bin(openai / "codex-linux-x64")))};
         },
         (local / ".bin").string()},
        {"local, platform package nested in the main one",
         [&] {
             const fs::path openai = install(local, local / ".bin");
             return Paths{canon(put_fake(
                 vendored_bin(openai / "codex" / "node_modules/@openai/codex-linux-x64")))};
         },
         (local / ".bin").string()},
        {"global, platform package beside the main one",
         [&] {
             const fs::path openai = install(global, prefix / "bin");
             return Paths{canon(put_fake(vendored_bin(openai / "codex-linux-x64")))};
         },
         (prefix / "bin").string()},
        {"global, platform package nested in the main one",
         [&] {
             const fs::path openai = install(global, prefix / "bin");
             return Paths{canon(put_fake(
                 vendored_bin(openai / "codex" / "node_modules/@openai/codex-linux-x64")))};
         },
         (prefix / "bin").string()},
        {"every form at once: the older ones first, then bin/, then nested",
         [&] {
             // Both layouts in all three positions make six executables. Outside the main package
             // the layout counts first and the package second: codex/codex of both packages, then
             // bin/codex of both. The nested platform package comes last, again with the older
             // layout ahead.
             const fs::path openai = install(global, prefix / "bin");
             const fs::path old_main = put_fake(vendored(openai / "codex"));
             const fs::path old_platform = put_fake(vendored(openai / "codex-linux-x64"));
             const fs::path new_main = put_fake(vendored_bin(openai / "codex"));
             const fs::path new_platform = put_fake(vendored_bin(openai / "codex-linux-x64"));
             const fs::path nested_dir = openai / "codex" / "node_modules/@openai/codex-linux-x64";
             const fs::path nested_old = put_fake(vendored(nested_dir));
             const fs::path nested_new = put_fake(vendored_bin(nested_dir));
             return Paths{canon(old_main),     canon(old_platform), canon(new_main),
                          canon(new_platform), canon(nested_old),   canon(nested_new)};
         },
         (prefix / "bin").string()},
        {"local before global, as PATH orders them",
         [&] {
             // Each PATH entry is searched to its end before the next one, so the project's
             // executable wins although both installs are complete.
             const fs::path local_native =
                 put_fake(vendored_bin(install(local, local / ".bin") / "codex-linux-x64"));
             const fs::path global_native =
                 put_fake(vendored_bin(install(global, prefix / "bin") / "codex-linux-x64"));
             return Paths{canon(local_native), canon(global_native)};
         },
         (local / ".bin").string() + ":" + (prefix / "bin").string()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears both trees, as a leftover package would add entries to the list and the links
        // could not be created a second time.
        fs::remove_all(local.parent_path());
        fs::remove_all(prefix);
        // Has to run before the search, because this call is what creates the files.
        const Paths expected = row.layout();
        EXPECT_EQ(find_codex_executables(test::env_table({{"PATH", row.path}})), expected);
        // The first one is what a reading starts, never the launcher.
        EXPECT_EQ(started({{"PATH", row.path}}), expected.front().string());
    }
}

TEST_F(CodexSearchTest, CandidateOrderAndSkippedEntries) {
    const fs::path d = dir_.path();
    const std::string triple(kCodexTargetTriple);
    // The PATH splits into four entries: a/bin with a trailing slash, an empty one, "relative" and
    // the root. The empty and the relative one are skipped. Nothing in this tree exists, so the
    // list shows the candidates before any check of the files, and there are no platform packages
    // to add.
    const auto env = test::env_table(
        {{"PATH", (d / "a" / "bin").string() + "/::relative:/"}, {"HOME", (d / "home").string()}});
    const Paths expected = {
        d / "a" / "bin" / "codex",
        d / "a" / "bin" / "node_modules/@openai/codex/vendor" / triple / "codex/codex",
        d / "a" / "bin" / "node_modules/@openai/codex/vendor" / triple / "bin/codex",
        d / "a" / "lib/node_modules/@openai/codex/vendor" / triple / "codex/codex",
        d / "a" / "lib/node_modules/@openai/codex/vendor" / triple / "bin/codex",
        // The root has no parent, so no lib/node_modules candidate follows.
        "/codex",
        fs::path("/node_modules/@openai/codex/vendor") / triple / "codex/codex",
        fs::path("/node_modules/@openai/codex/vendor") / triple / "bin/codex",
        "/opt/homebrew/bin/codex",
        "/usr/local/bin/codex",
        d / "home" / ".local/bin/codex",
    };
    const Paths got = codex_candidates(env);
    // Guards the loop below, which indexes both lists with the same i.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        // Compared in normal form, so a doubled slash from the trailing one in the PATH makes no
        // difference. canonical is no use here, as most of these paths do not exist.
        EXPECT_EQ(got[i].lexically_normal(), expected[i].lexically_normal()) << i;
    }

    // No PATH, and a relative HOME, add nothing of their own.
    EXPECT_EQ(codex_candidates(test::env_table({{"HOME", "home"}})),
              (Paths{"/opt/homebrew/bin/codex", "/usr/local/bin/codex"}));
}

TEST_F(CodexSearchTest, RelativePathEntriesNeverRunTheCurrentDirectory) {
    if (machine_has_codex()) {
        GTEST_SKIP() << "a Codex is installed in a fixed place on this machine";
    }
    const fs::path d = dir_.path();
    // Good executables exactly where a search relative to the current directory would find them,
    // so an empty result shows that those entries were skipped and not that nothing was there.
    put_fake(d / "codex");
    put_fake(d / "rel" / "codex");
    // The current directory belongs to the whole process. It is put back before the first
    // assertion, because a failed ASSERT leaves the test at once and later tests would start in a
    // deleted directory.
    const fs::path cwd = fs::current_path();
    fs::current_path(d);
    Result<UsageSnapshot, ProviderError> result = ProviderError{};
    // Shells take an empty PATH entry as the current directory; here it must be ignored like "."
    // and "rel", and so must the relative HOME.
    const std::string ran = started({{"PATH", ":.:rel"}, {"HOME", "."}}, &result);
    fs::current_path(cwd);
    EXPECT_EQ(ran, "");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), ProviderError::of(ProviderErrorKind::NotInstalled));
}

TEST_F(CodexSearchTest, DuplicateDirectoriesGiveOneCandidateInFirstPlace) {
    if (machine_has_codex()) {
        GTEST_SKIP() << "a Codex is installed in a fixed place on this machine";
    }
    const fs::path d = dir_.path();
    const fs::path first = put_fake(d / "one" / "codex");
    // A second name for the same directory that no comparison of the path text would detect.
    put_symlink(d / "one", d / "same-as-one");
    const fs::path second = put_fake(d / "two" / "codex");
    // Four entries lead to two files: one/codex is reached through the link, with a trailing slash
    // and plainly. Its first mention comes before two, so it stays in first place, and the later
    // ones add nothing.
    const std::string path = (d / "same-as-one").string() + ":" + (d / "two").string() + ":" +
                             (d / "one").string() + "/:" + (d / "one").string();
    EXPECT_EQ(find_codex_executables(test::env_table({{"PATH", path}})),
              (Paths{canon(first), canon(second)}));
}

TEST_F(CodexSearchTest, UnusableCandidatesAheadOfTheFakeAreSkipped) {
    if (machine_has_codex()) {
        GTEST_SKIP() << "a Codex is installed in a fixed place on this machine";
    }
    const fs::path d = dir_.path();
    // The first three fail the check for different reasons: no execute bit, one byte, no bytes.
    // They do not reach the list at all, unlike garbage.
    put_fake(d / "plain" / "codex", kPlain);
    put_file(d / "tiny" / "codex", "M", kExecutable);
    put_file(d / "empty" / "codex", "", kExecutable);
    // Passes the check but cannot be executed: its start fails and the next one is tried.
    const fs::path garbage = put_file(d / "garbage" / "codex", "MZ\x90\x00garbage", kExecutable);
    const fs::path fake = put_fake(d / "good" / "codex");
    std::string path;
    // Joins the directories with colons, the good one last, so the reading has to get past each of
    // the others.
    for (const char* dir : {"plain", "tiny", "empty", "garbage", "good"}) {
        path += (path.empty() ? "" : ":") + (d / dir).string();
    }
    EXPECT_EQ(find_codex_executables(test::env_table({{"PATH", path}})),
              (Paths{canon(garbage), canon(fake)}));
    // The list still begins with garbage, so this passes only if a failed start moves on to the
    // next executable instead of ending the reading.
    EXPECT_EQ(started({{"PATH", path}}), canon(fake).string());
}

// Both files pass the check and neither can be started. The error must then differ from
// NotInstalled, which the other tests get when the search finds nothing.
TEST_F(CodexSearchTest, OnlyUnstartableCandidates) {
    if (machine_has_codex()) {
        GTEST_SKIP() << "a Codex is installed in a fixed place on this machine";
    }
    const fs::path d = dir_.path();
    put_file(d / "a" / "codex", "MZ not really", kExecutable);
    // The literal is split after \x7f because a hex escape takes in every hex digit that follows,
    // and the E of ELF is one. The file has the ELF signature but no valid header after it.
    put_file(d / "b" / "codex",
             "\x7f"
             "ELF broken",
             kExecutable);
    Result<UsageSnapshot, ProviderError> result = ProviderError{};
    EXPECT_EQ(started({{"PATH", (d / "a").string() + ":" + (d / "b").string()}}, &result), "");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              ProviderError::setup_required("Could not start Codex. Set VANTOR_CODEX_BIN to a "
                                            "working native Codex executable."));
}

}  // namespace
}  // namespace vantor
