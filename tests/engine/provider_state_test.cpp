/*
 * Checks the state kept per provider: which history belongs to the current account, and what to
 * publish when a fetch fails. The helpers build accounts and one good reading around a fixed time,
 * and the tests pass the current time in, so age limits can be hit to the second.
 * switch_history_account ties a state to an account key, and snapshot_for_failure then decides
 * whether the last good reading is republished, recomputed or dropped.
 */
#include "engine/provider_state.h"

#include <gtest/gtest.h>

#include <chrono>

#include "engine/account.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::TempDir;
using test::write_file;

const UtcTime kFetched = *parse_rfc3339("2025-06-01T12:00:00Z");

// The key is derived from provider and id with a constant third part, so two ids give two accounts
// and the same arguments give the same key again.
Account account_for(std::string_view provider, std::string_view id) {
    Account account;
    account.label = "j\u2026@example.com";
    account.source = "Claude Code login";
    account.scope_verified = true;
    account.key = account_key(provider, id, "org");
    return account;
}

// The key stays unset, which makes switch_history_account treat this account like none at all.
Account keyless_account() {
    Account account;
    account.label = "Account unavailable";
    account.source = "Claude Code login";
    return account;
}

// A last good reading: the session resets 5 min after it was taken, the weekly window has no
// reset time, one extra meter resets after 5 min and one after a day.
UsageSnapshot good_reading(std::string_view provider, const Account& account) {
    // The 5 minute resets put the boundary at an age of 300 s. The weekly meter and the one-day
    // meter stay active at the ages where the tests look at them.
    UsageSnapshot snap = empty_snapshot(provider);
    snap.account = account;
    snap.session = Meter{42, kFetched + 5min, true, 300};
    snap.weekly = Meter{17, std::nullopt, true, 10080};
    snap.extra_meters = {ExtraMeter{"Opus", 3, kFetched + 5min, true, 10080},
                         ExtraMeter{"Sonnet", 4, kFetched + 24h, true, 10080}};
    // The list is empty but the value is present; the tests only ask whether the credits are kept
    // or removed as a whole.
    snap.reset_credits = ResetCredits{2, std::vector<ResetCredit>{}};
    snap.plan = "Max";
    snap.fetched_at = kFetched;
    return snap;
}

ProviderState state_with_last_good(std::string_view provider, const Account& account) {
    ProviderState state = make_provider_state(provider, std::nullopt);
    // Must come before last_good is set, because switching to a new key clears it.
    switch_history_account(state, account, kFetched);
    state.last_good = good_reading(provider, account);
    return state;
}

TEST(SwitchHistoryAccount, FollowsTheAccountKey) {
    TempDir dir;
    const Account a = account_for("claude", "a");
    const Account b = account_for("claude", "b");
    // The file name is built from provider and key. It is written before the switch to b, which
    // has to find and load it.
    const fs::path file_b = dir / ("history-claude-" + *b.key + ".jsonl");
    write_file(file_b, R"({"t":"2025-06-01T11:00:00Z","s":5,"sw":1,"w":null,"ww":null})"
                       "\n");

    ProviderState state = make_provider_state("claude", dir.path());
    switch_history_account(state, a, kFetched);
    EXPECT_EQ(state.account_key, a.key);
    EXPECT_EQ(state.history.path, dir / ("history-claude-" + *a.key + ".jsonl"));
    // Account a has no file yet, so its history starts empty. The sample recorded next creates the
    // file that is checked at the end.
    EXPECT_TRUE(state.history.samples.empty());
    record_history_sample(state.history, good_reading("claude", a), kFetched);
    state.last_good = good_reading("claude", a);

    // The same key changes nothing.
    Account relabelled = a;
    // Only the key decides whether the account changed, so a new label must not cost the history
    // or the last good reading.
    relabelled.label = "other label";
    switch_history_account(state, relabelled, kFetched + 1min);
    EXPECT_TRUE(state.last_good);
    EXPECT_EQ(state.history.samples.size(), 1u);

    // Another key loads that account's file and forgets the last good reading.
    switch_history_account(state, b, kFetched + 2min);
    EXPECT_EQ(state.account_key, b.key);
    EXPECT_FALSE(state.last_good);
    ASSERT_EQ(state.history.samples.size(), 1u);
    EXPECT_EQ(state.history.samples[0].s, 5.0);
    EXPECT_EQ(state.history.path, file_b);

    // No account, or an account without a key: memory only, every time.
    for (const std::optional<Account>& none : {std::optional<Account>{}, {keyless_account()}}) {
        // Set anew in each pass because the switch clears it. The second pass goes from one state
        // without a key to another and must still clear it: two unknown accounts are not taken to
        // be the same one.
        state.last_good = good_reading("claude", a);
        switch_history_account(state, none, kFetched + 3min);
        EXPECT_FALSE(state.account_key);
        EXPECT_FALSE(state.last_good);
        EXPECT_FALSE(state.history.path);
        EXPECT_TRUE(state.history.samples.empty());
    }
    // Files of earlier accounts stay.
    EXPECT_TRUE(fs::exists(dir / ("history-claude-" + *a.key + ".jsonl")));
    EXPECT_TRUE(fs::exists(file_b));
}

TEST(SwitchHistoryAccount, WithoutADirectoryOrWithAForeignKeyStaysInMemory) {
    ProviderState no_dir = make_provider_state("codex", std::nullopt);
    const Account a = account_for("codex", "a");
    // The key is tracked even without a directory, so later account changes are still noticed.
    switch_history_account(no_dir, a, kFetched);
    EXPECT_EQ(no_dir.account_key, a.key);
    EXPECT_FALSE(no_dir.history.path);

    TempDir dir;
    ProviderState with_dir = make_provider_state("codex", dir.path());
    Account odd = a;
    // Used in a file name, this key would lead out of the history directory. The key itself is
    // kept, but the history gets no path.
    odd.key = "../../elsewhere";
    switch_history_account(with_dir, odd, kFetched);
    EXPECT_EQ(with_dir.account_key, odd.key);
    EXPECT_FALSE(with_dir.history.path);
}

TEST(SnapshotForFailure, LastGoodRules) {
    const Account a = account_for("claude", "a");
    const Account other = account_for("claude", "other");
    const UsageStatus E = UsageStatus::error;
    struct Case {
        const char* name;
        std::string provider;
        std::optional<Account> account;
        UsageStatus status;
        bool transient;
        // Time from the good reading to the failure; a negative age means a reading stamped later
        // than now.
        std::chrono::seconds age;
        // Expected: republished as it was, recomputed from the last good reading, or empty.
        enum { as_was, recomputed, empty } base;
        // Matters only while a last good reading survives; rows that drop it compare with an empty
        // snapshot instead.
        bool credits_kept;
        bool last_good_kept;
    } cases[] = {
        {"same account at 599 s", "claude", a, E, true, 599s, Case::as_was, true, true},
        {"same account at 600 s", "claude", a, E, true, 600s, Case::recomputed, true, true},
        {"fetched_at in the future", "claude", a, E, true, -3600s, Case::as_was, true, true},
        {"no account", "claude", std::nullopt, E, true, 10s, Case::empty, true, false},
        {"another account", "claude", other, E, true, 10s, Case::empty, true, false},
        {"Claude token expired", "claude", a, UsageStatus::stale, false, 10s, Case::recomputed,
         false, true},
        {"Codex token expired keeps credits", "codex", account_for("codex", "a"),
         UsageStatus::stale, false, 10s, Case::recomputed, true, true},
        {"rejected", "claude", a, UsageStatus::auth_rejected, false, 10s, Case::empty, false,
         false},
        {"setup required", "codex", account_for("codex", "a"), UsageStatus::setup_required, false,
         10s, Case::empty, true, false},
        {"not installed", "codex", account_for("codex", "a"), UsageStatus::not_installed, false,
         10s, Case::empty, true, false},
        {"plan required", "claude", a, UsageStatus::plan_required, false, 10s, Case::empty, false,
         false},
        {"no credentials", "claude", a, UsageStatus::no_credentials, false, 10s, Case::empty, false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The good reading belongs to this account, while the row's account is the one the failure
        // is reported for. They differ in the rows for no account and for another account.
        const Account owner = c.provider == "codex" ? account_for("codex", "a") : a;
        ProviderState state = state_with_last_good(c.provider, owner);
        const UtcTime now = kFetched + c.age;
        // Copied before the call, which may drop the reading or remove its credits.
        const UsageSnapshot good = *state.last_good;

        UsageSnapshot got =
            snapshot_for_failure(state, c.account, c.status, "New message.", c.transient, now);
        EXPECT_EQ(got.message, "New message.");
        EXPECT_EQ(got.account, c.account);
        EXPECT_EQ(got.provider, c.provider);
        EXPECT_EQ(state.last_good.has_value(), c.last_good_kept);

        switch (c.base) {
            // The old status is kept and nothing is recomputed; only message and account are new.
            // At 599 s the session still counts as active although its reset passed at 300 s.
            case Case::as_was: {
                UsageSnapshot expected = good;
                expected.message = "New message.";
                expected.account = c.account;
                EXPECT_EQ(got, expected);
                break;
            }
            // Here the failure's status is used, but the fetch time stays that of the good
            // reading. Activity is judged anew: at 10 s the session is active, at 600 s it is not.
            case Case::recomputed: {
                EXPECT_EQ(got.status, c.status);
                EXPECT_EQ(got.fetched_at, kFetched);
                EXPECT_EQ(got.plan, "Max");
                ASSERT_TRUE(got.session);
                EXPECT_EQ(got.session->pct, 42);
                EXPECT_EQ(got.session->active, c.age < 300s);
                EXPECT_TRUE(got.weekly->active);  // no reset time: always active
                EXPECT_EQ(got.extra_meters[0].active, c.age < 300s);
                EXPECT_TRUE(got.extra_meters[1].active);
                EXPECT_EQ(got.reset_credits.has_value(), c.credits_kept);
                break;
            }
            // Nothing of the old reading may show through, so the whole snapshot is compared and
            // not just some fields.
            case Case::empty: {
                UsageSnapshot expected = empty_snapshot(c.provider);
                expected.status = c.status;
                expected.message = "New message.";
                expected.account = c.account;
                EXPECT_EQ(got, expected);
                break;
            }
        }
        // Credits removed from the published snapshot are gone from the state as well, as in the
        // expired Claude row, while the Codex row keeps them in both.
        if (state.last_good) {
            EXPECT_EQ(state.last_good->reset_credits.has_value(), c.credits_kept);
            EXPECT_EQ(state.last_good->message, good.message);  // never stored anew
            EXPECT_EQ(state.last_good->session, good.session);
        }
    }
}

TEST(SnapshotForFailure, ExtraMeterWhoseResetPassedBecomesInactive) {
    const Account a = account_for("claude", "a");
    ProviderState state = state_with_last_good("claude", a);
    state.last_good->fetched_at.reset();  // no age: never republished as it was
    auto got = snapshot_for_failure(state, a, UsageStatus::error, "Network error: x", true,
                                    kFetched + 5min);
    // The failure is marked transient, yet the status is the new one, which shows that the reading
    // was recomputed.
    EXPECT_EQ(got.status, UsageStatus::error);
    EXPECT_FALSE(got.session->active);  // reset time equal to now is not active
    EXPECT_FALSE(got.extra_meters[0].active);
    // This meter resets a day after the fetch, so at 5 minutes it is still running.
    EXPECT_TRUE(got.extra_meters[1].active);
    EXPECT_TRUE(got.weekly->active);
}

}  // namespace
}  // namespace vantor
