/*
 * Keeps a provider's remembered readings tied to one account and turns a failed reading into the
 * snapshot to show. snapshot_for_failure first lets switch_history_account drop what belongs to
 * another account, then picks one of three results: an empty snapshot, the last good one as it
 * was, or the last good one marked with the failure. The calls change the ProviderState they are
 * given without a lock, so it must stay with one task.
 */
#include "engine/provider_state.h"

#include <algorithm>
#include <utility>

namespace vantor {

namespace {

// Upper-case digits fail too, so a key has a single spelling, and with no slash or dot in it the
// file name cannot lead out of the history directory.
bool is_account_key_text(std::string_view key) {
    return key.size() == 64 && std::all_of(key.begin(), key.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool clears_last_good(UsageStatus status) {
    switch (status) {
        case UsageStatus::no_credentials:
        case UsageStatus::auth_rejected:
        case UsageStatus::setup_required:
        case UsageStatus::plan_required:
        case UsageStatus::not_installed:
            return true;
        case UsageStatus::ok:
        case UsageStatus::stale:
        case UsageStatus::error:
            return false;
    }
    return false;
}

// A stored window may have reset since its reading was taken, so each flag is worked out again for
// the current time.
void recompute_active(UsageSnapshot& snapshot, UtcTime now) {
    if (snapshot.session) {
        snapshot.session->active = window_active(snapshot.session->resets_at, now);
    }
    if (snapshot.weekly) {
        snapshot.weekly->active = window_active(snapshot.weekly->resets_at, now);
    }
    for (auto& meter : snapshot.extra_meters) {
        meter.active = window_active(meter.resets_at, now);
    }
}

}  // namespace

ProviderState make_provider_state(std::string_view provider,
                                  std::optional<std::filesystem::path> history_dir) {
    ProviderState state;
    state.provider = std::string(provider);
    state.history_dir = std::move(history_dir);
    return state;
}

std::optional<std::filesystem::path> history_path(const ProviderState& state,
                                                  std::string_view account_key) {
    // The key becomes part of a file name; anything but a digest's hex text stays in memory.
    if (!state.history_dir || !is_account_key_text(account_key)) {
        return std::nullopt;
    }
    return *state.history_dir / history_file_name(state.provider, account_key);
}

void switch_history_account(ProviderState& state, const std::optional<Account>& account,
                            UtcTime now) {
    std::optional<std::string> key;
    if (account && account->key) {
        key = account->key;
    }
    // Two missing keys do not count as the same account: without a key, the last good reading and
    // the history are dropped on every call.
    if (state.account_key && key && *state.account_key == *key) {
        return;
    }
    state.account_key = key;
    state.last_good.reset();
    state.history = key ? load_history(history_path(state, *key), now) : HistoryStore{};
}

UsageSnapshot snapshot_for_failure(ProviderState& state, const std::optional<Account>& account,
                                   UsageStatus status, std::string message, bool transient,
                                   UtcTime now) {
    switch_history_account(state, account, now);

    UsageSnapshot result;
    // With the limit at 600, a transient failure 599 seconds after the last good reading keeps
    // that reading's status and active flags; at 600 seconds the last branch takes over and sets
    // the failure's status.
    if (clears_last_good(status)) {
        state.last_good.reset();
        result = empty_snapshot(state.provider);
        result.status = status;
        result.message = std::move(message);
    } else if (transient && state.last_good && state.last_good->fetched_at &&
               whole_seconds_between(*state.last_good->fetched_at, now) < kLastGoodMaxAgeSeconds) {
        // Young enough to show as it was; only the message tells of the failure.
        result = clone_snapshot(*state.last_good);
        result.message = std::move(message);
    } else {
        result =
            state.last_good ? clone_snapshot(*state.last_good) : empty_snapshot(state.provider);
        recompute_active(result, now);
        result.status = status;
        result.message = std::move(message);
    }

    if (account) {
        result.account = clone_account(*account);
    } else {
        result.account.reset();
    }

    // Cleared in the stored reading too, or the next failure would clone the old credits back into
    // its snapshot.
    if (state.provider == kClaude && !transient) {
        result.reset_credits.reset();
        if (state.last_good) {
            state.last_good->reset_credits.reset();
        }
    }
    return result;
}

}  // namespace vantor
