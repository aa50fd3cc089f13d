#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

#include "engine/providers/claude/code_version.h"
#include "support/children.h"
#include "support/scripts.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(ClaudeCodeVersion, ParseVariants) {
    const std::pair<std::string, std::optional<std::string>> rows[] = {
        {"2.1.14 (Claude Code)\n", "2.1.14"},
        {"2.1.14", "2.1.14"},
        {" \t2.1.14 \r\n", "2.1.14"},
        {"0.0.0", "0.0.0"},
        {"123456.123456.123456", "123456.123456.123456"},
        {"123456.123456.123456 (Claude Code)", "123456.123456.123456"},
        {"2.1", std::nullopt},
        {"2.1.14.1", std::nullopt},
        {"2.1.14-beta", std::nullopt},
        {"v2.1.14", std::nullopt},
        {"1234567.0.0", std::nullopt},
        {"2.1.14  (Claude Code)", std::nullopt},
        {"2.1.14 (Claude Code) (Claude Code)", std::nullopt},
        {"2..14", std::nullopt},
        {".1.14", std::nullopt},
        {"2.1.", std::nullopt},
        {" (Claude Code)", std::nullopt},
        {"(Claude Code)", std::nullopt},
        {"2.1.14\n(Claude Code)", std::nullopt},
        {"\xef\xbc\x92.1.14", std::nullopt},  // a full-width digit
        {"2.1.14\xff", std::nullopt},
        {"", std::nullopt},
        {"2.1.14\n" + std::string(1018, ' '), std::nullopt},  // 1,024 + 1 bytes
        {"2.1.14\n" + std::string(1017, ' '), "2.1.14"},      // exactly 1,024 bytes
    };
    for (const auto& [text, expected] : rows) {
        EXPECT_EQ(parse_claude_code_version(text), expected) << text;
    }
}

std::function<std::optional<std::string>(const char*)> env_of(
    std::map<std::string, std::string> values) {
    return [values = std::move(values)](const char* name) -> std::optional<std::string> {
        auto it = values.find(name);
        return it == values.end() ? std::nullopt : std::optional(it->second);
    };
}

std::vector<std::string> strings(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) {
        out.push_back(p.string());
    }
    return out;
}

TEST(ClaudeCodeVersion, CandidateDirectories) {
    EXPECT_EQ(
        strings(version_candidates(env_of(
            {{"PATH", "/usr/local/bin:/usr/local/bin/:bin:./x::/a//b:/a/b"}, {"HOME", "/h"}}))),
        (std::vector<std::string>{"/usr/local/bin/claude", "/a//b/claude", "/h/.local/bin/claude",
                                  "/opt/homebrew/bin/claude"}));
    // A relative HOME is passed over, and so is a missing one.
    EXPECT_EQ(strings(version_candidates(env_of({{"HOME", "h"}}))),
              (std::vector<std::string>{"/opt/homebrew/bin/claude", "/usr/local/bin/claude"}));
    EXPECT_EQ(strings(version_candidates(env_of({{"PATH", ""}}))),
              (std::vector<std::string>{"/opt/homebrew/bin/claude", "/usr/local/bin/claude"}));
}

bool fixed_dirs_have_claude() {
    return fs::exists("/opt/homebrew/bin/claude") || fs::exists("/usr/local/bin/claude");
}

class ClaudeCodeProbe : public test::NoChildLeftTest {
  protected:
    // A directory with a `claude` stand-in that logs each run and then runs `body`.
    std::string stand_in(const std::string& name, const std::string& body) {
        const fs::path d = dir / name;
        fs::create_directories(d);
        test::write_script(d / "claude", "echo " + name + " >> '" + log().string() + "'\n" + body);
        return d.string();
    }
    fs::path log() const { return dir / "runs.log"; }
    std::string runs() const { return fs::exists(log()) ? test::read_file(log()) : std::string(); }
    void use_path(const std::string& path, std::optional<std::string> tmpdir = std::nullopt) {
        std::map<std::string, std::string> vars{{"PATH", path}, {"HOME", (dir / "home").string()}};
        // The probe's folder follows the TMPDIR it is given; by default the one its child sees.
        if (!tmpdir && std::getenv("TMPDIR") != nullptr) {
            tmpdir = std::getenv("TMPDIR");
        }
        if (tmpdir) {
            vars["TMPDIR"] = *tmpdir;
        }
        options.env = env_of(std::move(vars));
    }

    void SetUp() override { options.clock = &clock; }

    test::TempDir dir;
    FakeClock clock;
    VersionProbeOptions options;
    std::optional<CodeVersionCache> cache;
};

TEST_F(ClaudeCodeProbe, FirstCandidateThatAnswersAVersionWins) {
    const std::string failing = stand_in("failing", "echo 2.1.14; exit 1");
    const std::string chatty = stand_in("chatty", "echo hello");
    const std::string huge = stand_in("huge", "echo 2.1.14; head -c 1100 /dev/zero | tr '\\0' ' '");
    const std::string good = stand_in("good", "echo '2.1.14 (Claude Code)'");
    const std::string later = stand_in("later", "echo 9.9.9");
    use_path(failing + ":rel:" + chatty + ":" + huge + ":" + good + "/:" + good + ":" + later);

    EXPECT_EQ(claude_code_user_agent(cache, fs::path("/creds.json"), options),
              "claude-cli/2.1.14 (external, cli)");
    EXPECT_EQ(runs(), "failing\nchatty\nhuge\ngood\n");
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->source_path, fs::path("/creds.json"));
    EXPECT_EQ(cache->user_agent, "claude-cli/2.1.14 (external, cli)");
}

TEST_F(ClaudeCodeProbe, RunsWithTheFlagTheEnvironmentAndTheTemporaryDirectory) {
    const std::string checked = stand_in("checked", R"sh(
[ "$#" = 1 ] && [ "$1" = --version ] || exit 3
[ "$DISABLE_AUTOUPDATER" = 1 ] && [ "$CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC" = 1 ] || exit 4
[ "$(pwd -P)" = "$(cd "${TMPDIR:-/tmp}" && pwd -P)" ] || exit 5
read line && exit 6
echo 1.0.0)sh");
    use_path(checked);
    EXPECT_EQ(claude_code_user_agent(cache, std::nullopt, options),
              "claude-cli/1.0.0 (external, cli)");
}

// A TMPDIR naming a missing folder would make every start fail and hide the version.
TEST_F(ClaudeCodeProbe, AnUnusableTmpdirRunsTheProbeInTheSystemTemporaryFolder) {
    const std::string checked = stand_in("checked", R"sh(
[ "$(pwd -P)" = "$(cd /tmp && pwd -P)" ] || exit 5
echo 1.0.0)sh");
    use_path(checked, (dir / "gone").string());
    EXPECT_EQ(claude_code_user_agent(cache, std::nullopt, options),
              "claude-cli/1.0.0 (external, cli)");
    EXPECT_EQ(runs(), "checked\n");
}

TEST_F(ClaudeCodeProbe, RelativeEntriesAreNeverRun) {
    if (fixed_dirs_have_claude()) {
        GTEST_SKIP() << "a claude executable is installed in a fixed directory";
    }
    stand_in("rel", "echo 2.1.14");
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    use_path("rel:./rel::");
    const auto agent = claude_code_user_agent(cache, std::nullopt, options);
    fs::current_path(old);
    EXPECT_FALSE(agent);
    EXPECT_EQ(runs(), "");
}

TEST_F(ClaudeCodeProbe, AHangUsesUpTheBudgetAndIsCached) {
    if (fixed_dirs_have_claude()) {
        GTEST_SKIP() << "a claude executable is installed in a fixed directory";
    }
    const std::string hang =
        stand_in("hang", "echo $$ > '" + (dir / "pid").string() + "'; exec sleep 30");
    const std::string good = stand_in("good", "echo 2.1.14");
    use_path(hang + ":" + good);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(claude_code_user_agent(cache, fs::path("/c.json"), options));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 2s);
    EXPECT_LT(elapsed, 4s);
    EXPECT_EQ(runs(), "hang\n");  // no later candidate started
    EXPECT_TRUE(test::process_ended(std::stoi(test::read_file(dir / "pid"))));

    // The failed probe is not repeated for the same credential.
    clock.advance(299s);
    EXPECT_FALSE(claude_code_user_agent(cache, fs::path("/c.json"), options));
    EXPECT_EQ(runs(), "hang\n");
}

// A launcher that leaves a daemon of its own session behind (holding the output, as a detached
// updater would) still gives its version, and the daemon does not survive the probe.
TEST_F(ClaudeCodeProbe, NothingTheLauncherStartedSurvives) {
    const fs::path helper = fs::path(VANTOR_BINARY_DIR) / "tests" / "process_test_child";
    const fs::path pid_file = dir / "daemon.pid";
    use_path(stand_in("detaching", "'" + helper.string() + "' escape '" + pid_file.string() +
                                       "'\necho '2.1.14 (Claude Code)'"));
    EXPECT_EQ(claude_code_user_agent(cache, std::nullopt, options),
              "claude-cli/2.1.14 (external, cli)");
    const std::string pid = test::read_file(pid_file);
    ASSERT_FALSE(pid.empty());
    EXPECT_FALSE(fs::exists("/proc/" + pid)) << pid;
}

TEST_F(ClaudeCodeProbe, CacheEdgesAndKeys) {
    use_path(stand_in("good", "echo 2.1.14"));
    const std::optional<fs::path> file = fs::path("/home/u/.claude/.credentials.json");
    const std::optional<fs::path> keychain;
    auto probes = [&] {
        const std::string r = runs();
        return static_cast<int>(std::count(r.begin(), r.end(), '\n'));
    };

    ASSERT_TRUE(claude_code_user_agent(cache, file, options));
    EXPECT_EQ(probes(), 1);
    clock.advance(299s + 999ms);  // 299 whole seconds: reused
    EXPECT_TRUE(
        claude_code_user_agent(cache, fs::path("/home/u//.claude/.credentials.json"), options));
    EXPECT_EQ(probes(), 1);
    clock.advance(1ms);  // 300 s: probed again
    EXPECT_TRUE(claude_code_user_agent(cache, file, options));
    EXPECT_EQ(probes(), 2);

    // Alternating between the Keychain and a file changes the key every time.
    for (int i = 0; i < 3; ++i) {
        claude_code_user_agent(cache, keychain, options);
        claude_code_user_agent(cache, file, options);
    }
    EXPECT_EQ(probes(), 8);
    claude_code_user_agent(cache, file, options);
    EXPECT_EQ(probes(), 8);
}

TEST_F(ClaudeCodeProbe, RunVersionCommandOutcomes) {
    struct Row {
        const char* name;
        std::string body;
        std::optional<std::string> output;
    };
    const Row rows[] = {
        {"answer", "printf '2.1.14\\n'", "2.1.14\n"},
        {"exactly the cap", "head -c 1024 /dev/zero | tr '\\0' 'x'", std::string(1024, 'x')},
        {"one byte more", "head -c 1025 /dev/zero | tr '\\0' 'x'", std::nullopt},
        {"non-zero exit", "echo 2.1.14; exit 2", std::nullopt},
        {"killed", "echo 2.1.14; kill -9 $$", std::nullopt},
    };
    for (const auto& row : rows) {
        const fs::path script = test::write_script(dir / "probe", row.body);
        Command command;
        command.program = script;
        command.args = {"--version"};
        EXPECT_EQ(run_version_command(command, std::chrono::steady_clock::now() + 2s), row.output)
            << row.name;
    }
    Command missing;
    missing.program = dir / "nothing-here";
    EXPECT_FALSE(run_version_command(missing, std::chrono::steady_clock::now() + 2s));
}

}  // namespace
}  // namespace vantor
