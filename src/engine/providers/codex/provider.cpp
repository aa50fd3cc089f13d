#include "engine/providers/codex/provider.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "base/product.h"
#include "base/time.h"
#include "engine/account.h"
#include "engine/process.h"

namespace vantor {

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kTimedOut = "Codex usage request timed out.";
constexpr std::string_view kCannotStart =
    "Could not start Codex. Set VANTOR_CODEX_BIN to a working native Codex executable.";
constexpr std::string_view kConnectionClosed = "Codex connection closed.";
constexpr std::string_view kReadFailed = "Could not read Codex response.";
constexpr std::string_view kExited =
    "Codex app-server exited. Check that your Codex installation is current.";
constexpr std::string_view kTooLarge = "Codex protocol response is too large.";
constexpr std::string_view kInvalid = "Invalid Codex protocol response.";
constexpr std::string_view kMissingResult = "Missing Codex result.";
constexpr std::string_view kUnsupported =
    "This Codex version does not support usage queries. Update Codex, then refresh.";
constexpr std::string_view kFetchFailed =
    "Codex could not fetch plan limits. Check Codex sign-in and connectivity.";
constexpr std::string_view kNeedsChatGpt =
    "Codex plan limits require a ChatGPT-backed login. Run `codex login` with ChatGPT.";
constexpr std::string_view kNoPlanLimits =
    "Codex has not returned plan limits for this account. Check your ChatGPT login in Codex.";
constexpr std::string_view kModelLimitsOnly =
    "Codex returned model-specific limits only; see the limits below.";
constexpr std::string_view kCreditsOnly =
    "Codex has not returned usage limits; earned reset details are shown below.";

ProviderError network(std::string_view text) {
    return ProviderError::network(std::string(text));
}
ProviderError unexpected(std::string_view text) {
    return ProviderError::unexpected(std::string(text));
}
ProviderError setup_required(std::string_view text) {
    return ProviderError::setup_required(std::string(text));
}

std::optional<UtcTime> unix_seconds_time(const json* value) {
    const auto seconds = json_int64(value);
    return seconds ? from_unix_seconds(*seconds) : std::nullopt;
}

// An e-mail address as the account needs it: one "@" with text on both sides, no white space.
bool looks_like_email(const std::string& email) {
    const size_t at = email.find('@');
    return at != std::string::npos && at != 0 && at + 1 != email.size() &&
           email.find('@', at + 1) == std::string::npos && !has_white_space(email);
}

std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The snapshot's account: the key needs both the e-mail and the account id.
Account codex_account(const json& account_result, const json& limits_result) {
    std::optional<std::string> email =
        clean_display_text(member_or_null(json_member(account_result, "account"), "email"));
    if (email && !looks_like_email(*email)) {
        email.reset();
    }
    const std::optional<std::string> account_id =
        clean_display_text(member_or_null(&limits_result, "accountId"));

    Account account;
    if (email && account_id) {
        account.key = account_key(kCodex, unicode_lower(*email), *account_id);
    }
    account.label =
        email ? mask_email(email).value_or("Account unavailable") : "Account unavailable";
    if (account_id) {
        account.workspace = "Usage account · " + text_suffix(*account_id);
    }
    account.source = "Codex connection";
    account.scope_verified = account.key.has_value();
    return account;
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_ascii_lower(char c) {
    return c >= 'a' && c <= 'z';
}

// The status of a failed HTTP request in the app-server's wording "<method> <url> failed:
// <status> <reason>; ...", e.g. "get https://chatgpt.com/backend-api/wham/usage failed: 500
// internal server error; content-type=...; body=..." (lower-cased). The first such request in
// the text counts, so a body quoted after it cannot change the answer.
std::optional<int> failed_request_status(std::string_view text) {
    constexpr std::string_view kFailed = " failed: ";
    for (size_t at = text.find(kFailed); at != std::string_view::npos;
         at = text.find(kFailed, at + 1)) {
        const size_t url_space = at == 0 ? std::string_view::npos : text.rfind(' ', at - 1);
        if (url_space == std::string_view::npos || url_space == 0) {
            continue;
        }
        const std::string_view url = text.substr(url_space + 1, at - url_space - 1);
        if (!url.starts_with("http://") && !url.starts_with("https://")) {
            continue;
        }
        const size_t method_space = text.rfind(' ', url_space - 1);
        const size_t method_start = method_space == std::string_view::npos ? 0 : method_space + 1;
        const std::string_view method = text.substr(method_start, url_space - method_start);
        if (method.empty() || !std::all_of(method.begin(), method.end(), is_ascii_lower)) {
            continue;
        }
        const std::string_view rest = text.substr(at + kFailed.size());
        if (rest.size() < 3 || !std::all_of(rest.begin(), rest.begin() + 3, is_ascii_digit) ||
            (rest.size() > 3 && is_ascii_digit(rest[3]))) {
            continue;
        }
        const int status = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
        if (status >= 100 && status <= 599) {
            return status;
        }
    }
    return std::nullopt;
}

// True when the (lower-cased) text speaks of rate limiting. "rate limits" after "codex",
// "fetch", "read" or "get" only names what the request asked for ("failed to fetch codex rate
// limits: ..."), which says nothing about why it failed.
bool names_rate_limiting(std::string_view text) {
    constexpr std::string_view kWords = "rate limit";
    for (size_t at = text.find(kWords); at != std::string_view::npos;
         at = text.find(kWords, at + 1)) {
        const bool plural = at + kWords.size() < text.size() && text[at + kWords.size()] == 's';
        const std::string_view before = text.substr(0, at);
        const bool names_request =
            plural && (before.ends_with("codex ") || before.ends_with("fetch ") ||
                       before.ends_with("read ") || before.ends_with("get "));
        if (!names_request) {
            return true;
        }
    }
    return false;
}

}  // namespace

CodexConnection::LineStatus CodexConnection::read_line(std::string& line) {
    line.clear();
    for (;;) {
        if (begin_ == end_) {
            const ReadResult r =
                read_some(output_fd_, buffer_.data(), buffer_.size(), deadline_, exit_fd_);
            if (r.status == IoStatus::timed_out) {
                return LineStatus::timed_out;
            }
            if (r.status == IoStatus::failed) {
                return LineStatus::failed;
            }
            if (r.status == IoStatus::end) {
                return line.empty() ? LineStatus::end : LineStatus::line;
            }
            begin_ = 0;
            end_ = r.count;
        }
        const char* start = buffer_.data() + begin_;
        const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
        const size_t take = newline ? static_cast<size_t>(newline - start) + 1 : end_ - begin_;
        if (take > kCodexLineCap - line.size()) {
            return LineStatus::too_large;
        }
        line.append(start, take);
        begin_ += take;
        if (newline) {
            return LineStatus::line;
        }
    }
}

Result<void, ProviderError> CodexConnection::write(std::string_view bytes) {
    switch (write_all(input_fd_, bytes, deadline_)) {
        case IoStatus::ok:
            return {};
        case IoStatus::timed_out:
            return network(kTimedOut);
        default:
            return network(kConnectionClosed);
    }
}

Result<void, ProviderError> write_codex_message(CodexConnection& connection, const json& value) {
    std::string text = dump(value);
    text.push_back('\n');
    return connection.write(text);
}

ProviderError codex_error(const json& error) {
    const json* code = json_member(error, "code");
    if (const auto c = json_int64(code); c && *c == -32601) {
        return setup_required(kUnsupported);
    }
    std::string text;
    if (const std::string* message = string_member(&error, "message")) {
        text = *message;
    }
    for (char& ch : text) {
        if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch - 'A' + 'a');
        }
    }
    // The app-server passes the usage endpoint's answer on in its text; when the status is there,
    // it alone decides, whatever the body says or the request is called.
    if (const auto status = failed_request_status(text)) {
        if (*status == 429) {
            return ProviderError::rate_limited(std::nullopt);
        }
        if (*status == 401 || *status == 403) {
            return ProviderError::of(ProviderErrorKind::TokenRejected);
        }
        return network(kFetchFailed);
    }
    const auto has = [&](std::string_view word) { return text.find(word) != std::string::npos; };
    if (has("401") || has("403") || has("unauthorized") || has("token expired")) {
        return ProviderError::of(ProviderErrorKind::TokenRejected);
    }
    if (has("429") || names_rate_limiting(text)) {
        return ProviderError::rate_limited(std::nullopt);
    }
    return network(kFetchFailed);
}

Result<json, ProviderError> codex_result(std::optional<json> result) {
    if (!result) {
        return unexpected(kMissingResult);
    }
    return std::move(*result);
}

Result<json, ProviderError> codex_request(CodexConnection& connection, uint64_t id,
                                          std::string_view method, json params, bool watching) {
    json request = json::object();
    request["id"] = id;
    request["method"] = std::string(method);
    request["params"] = std::move(params);
    if (auto written = write_codex_message(connection, request); !written) {
        return std::move(written.error());
    }
    for (;;) {
        json message;
        {
            // A fresh buffer per line: a long line's memory goes with it.
            std::string line;
            switch (connection.read_line(line)) {
                case CodexConnection::LineStatus::line:
                    break;
                case CodexConnection::LineStatus::end:
                    return network(kExited);
                case CodexConnection::LineStatus::too_large:
                    return unexpected(kTooLarge);
                case CodexConnection::LineStatus::timed_out:
                    return network(kTimedOut);
                case CodexConnection::LineStatus::failed:
                    return network(kReadFailed);
            }
            auto parsed = parse_json_limited(line);
            if (!parsed) {
                return unexpected(kInvalid);
            }
            message = std::move(*parsed);
        }
        const json* method_member = json_member(message, "method");
        if (watching && method_member && method_member->is_string() &&
            method_member->get_ref<const std::string&>() == "account/updated") {
            return ProviderError::of(ProviderErrorKind::CodexAccountChanged);
        }
        json* id_member = message.is_object() && message.contains("id") ? &message["id"] : nullptr;
        if (method_member && id_member) {
            json reply = json::object();
            reply["error"] = {{"code", -32601}, {"message", "Unsupported by usage monitor"}};
            reply["id"] = std::move(*id_member);
            if (auto written = write_codex_message(connection, reply); !written) {
                return std::move(written.error());
            }
            continue;
        }
        if (method_member || json_uint64(id_member) != id) {
            continue;
        }
        if (const json* error = json_member(message, "error")) {
            return codex_error(*error);
        }
        const auto result = message.find("result");
        return codex_result(result == message.end() ? std::nullopt
                                                    : std::optional<json>(std::move(*result)));
    }
}

std::optional<Meter> codex_window_meter(const json& window, UtcTime now) {
    const json* used = json_member(window, "usedPercent");
    if (used == nullptr || !used->is_number()) {
        return std::nullopt;
    }
    const double pct = used->get<double>();
    if (!std::isfinite(pct)) {
        return std::nullopt;
    }
    Meter meter = meter_from_percent(pct, unix_seconds_time(json_member(window, "resetsAt")), now);
    if (const auto minutes = json_int64(json_member(window, "windowDurationMins"));
        minutes && *minutes >= 1 && *minutes <= 525'600) {
        meter.window_minutes = *minutes;
    }
    return meter;
}

std::optional<ResetCredit> codex_reset_credit(const json& credit) {
    const std::string* status = string_member(&credit, "status");
    const std::string* type = string_member(&credit, "resetType");
    if (!status || *status != "available" || !type || *type != "codexRateLimits") {
        return std::nullopt;
    }
    ResetCredit result;
    const json* expires = json_member(credit, "expiresAt");
    result.expires_at = unix_seconds_time(expires);
    result.expiry_known = result.expires_at.has_value() || (expires && expires->is_null());
    if (const std::string* title = string_member(&credit, "title");
        title && !all_white_space(*title)) {
        result.title = first_scalars(*title, kCodexMaxCreditTitle);
    }
    return result;
}

Result<UsageSnapshot, ProviderError> codex_snapshot(const json& account_result,
                                                    const json& limits_result, UtcTime now) {
    UsageSnapshot snapshot = empty_snapshot(kCodex);

    const json* by_id = json_member(limits_result, "rateLimitsByLimitId");
    if (by_id && !by_id->is_object()) {
        by_id = nullptr;
    }
    const json* limit = nullptr;
    if (by_id) {
        limit = json_member(*by_id, "codex");
    } else {
        limit = json_member(limits_result, "rateLimits");
        if (limit && limit->is_null()) {
            limit = nullptr;
        }
    }

    if (const std::string* plan = string_member(limit, "planType")) {
        snapshot.plan = *plan;
    } else if (const std::string* account_plan =
                   string_member(json_member(account_result, "account"), "planType")) {
        snapshot.plan = *account_plan;
    }

    if (limit && limit->is_object()) {
        snapshot.session = codex_window_meter(member_or_null(limit, "primary"), now);
        snapshot.weekly = codex_window_meter(member_or_null(limit, "secondary"), now);
    }

    if (by_id) {
        // std::map keeps the keys in byte order.
        for (const auto& [key, other] : by_id->items()) {
            if (key == "codex") {
                continue;
            }
            const std::string* limit_name = string_member(&other, "limitName");
            const std::string name = limit_name ? *limit_name : key;
            for (const auto& [window, word] :
                 {std::pair{"primary", "short"}, std::pair{"secondary", "long"}}) {
                if (auto meter = codex_window_meter(member_or_null(&other, window), now)) {
                    snapshot.extra_meters.push_back(ExtraMeter{name + " · " + word, meter->pct,
                                                               meter->resets_at, meter->active,
                                                               meter->window_minutes});
                }
            }
        }
    }

    const json* reset = json_member(limits_result, "rateLimitResetCredits");
    if (const auto count = json_uint64(json_member(reset, "availableCount"))) {
        ResetCredits credits;
        credits.available_count = *count;
        if (const json* list = json_member(reset, "credits"); list && list->is_array()) {
            credits.credits.emplace();
            for (const json& entry : *list) {
                if (credits.credits->size() == kCodexMaxResetCredits) {
                    break;
                }
                if (auto credit = codex_reset_credit(entry)) {
                    credits.credits->push_back(std::move(*credit));
                }
            }
        }
        snapshot.reset_credits = std::move(credits);
    }

    const bool has_window = snapshot.session || snapshot.weekly;
    if (!has_window && snapshot.extra_meters.empty() && !snapshot.reset_credits) {
        return setup_required(kNoPlanLimits);
    }
    snapshot.status = UsageStatus::ok;
    snapshot.fetched_at = now;
    if (!has_window) {
        snapshot.message =
            std::string(snapshot.extra_meters.empty() ? kCreditsOnly : kModelLimitsOnly);
    }
    snapshot.account = codex_account(account_result, limits_result);
    return snapshot;
}

Result<UsageSnapshot, ProviderError> fetch_codex(CodexConnection& connection) {
    const json client_info = {{"clientInfo",
                               {{"name", kProduct.package_name},
                                {"title", kProduct.name},
                                {"version", kProduct.version}}}};
    if (auto init = codex_request(connection, 1, "initialize", client_info, false); !init) {
        return std::move(init.error());
    }
    if (auto sent = write_codex_message(connection, {{"method", "initialized"}}); !sent) {
        return std::move(sent.error());
    }
    const json account_params = {{"refreshToken", false}};
    for (uint64_t attempt = 0; attempt < 3; ++attempt) {
        const uint64_t id = 3 * attempt + 2;
        auto first = codex_request(connection, id, "account/read", account_params, false);
        if (!first) {
            return std::move(first.error());
        }
        const json* account = json_member(*first, "account");
        const std::string* type = string_member(account, "type");
        if (type == nullptr) {
            return ProviderError::of(ProviderErrorKind::NoCredentials);
        }
        if (*type == "apiKey" || *type == "amazonBedrock") {
            return setup_required(kNeedsChatGpt);
        }
        auto limits =
            codex_request(connection, id + 1, "account/rateLimits/read", json::object(), true);
        if (!limits) {
            if (limits.error().kind == ProviderErrorKind::CodexAccountChanged) {
                continue;
            }
            return std::move(limits.error());
        }
        auto second = codex_request(connection, id + 2, "account/read", account_params, true);
        if (!second) {
            if (second.error().kind == ProviderErrorKind::CodexAccountChanged) {
                continue;
            }
            return std::move(second.error());
        }
        const json* second_account = json_member(*second, "account");
        if (member_or_null(account, "type") != member_or_null(second_account, "type") ||
            member_or_null(account, "email") != member_or_null(second_account, "email")) {
            continue;
        }
        return codex_snapshot(*first, *limits, connection.clock().now_utc());
    }
    return ProviderError::of(ProviderErrorKind::CodexAccountChanged);
}

CodexProvider::CodexProvider(CodexOptions options) : options_(std::move(options)) {}

std::string_view CodexProvider::provider() const {
    return kCodex;
}

void CodexProvider::clear_account() {
    state_.account.reset();
}

std::optional<Account> CodexProvider::account() const {
    return state_.account;
}

Result<UsageSnapshot, ProviderError> CodexProvider::read(ClaudeSource) {
    return read_codex_usage(state_, options_.env, *options_.clock, options_.limit);
}

Result<UsageSnapshot, ProviderError> read_codex_usage(CodexProviderState& state,
                                                      const EnvLookup& env, const Clock& clock,
                                                      std::chrono::milliseconds limit) {
    state.account.reset();
    const std::vector<fs::path> executables = find_codex_executables(env);
    if (executables.empty()) {
        return ProviderError::of(ProviderErrorKind::NotInstalled);
    }

    Command command;
    command.args = {"app-server"};
    command.working_dir = temp_folder(env);
    command.in = Stdio::pipe();
    command.out = Stdio::pipe();
    command.err = Stdio::null_device();
    std::optional<Child> child;
    for (const auto& path : executables) {
        command.program = path;
        if (auto started = Child::start(command)) {
            child.emplace(std::move(started.value()));
            break;
        }
    }
    if (!child) {
        return setup_required(kCannotStart);
    }

    UniqueFd input = std::move(child->stdin_pipe());
    UniqueFd output = std::move(child->stdout_pipe());
    const MonoTime deadline = std::chrono::steady_clock::now() + limit;
    CodexConnection connection(input.get(), output.get(), deadline, clock, child->exit_fd());
    Result<UsageSnapshot, ProviderError> result = unexpected(kInvalid);
    try {
        result = fetch_codex(connection);
    } catch (const std::bad_alloc&) {
        result = unexpected(kTooLarge);
    } catch (const std::exception&) {
        result = unexpected(kInvalid);
    }
    child->kill();
    child->wait();
    input.reset();
    output.reset();

    if (result) {
        state.account = result->account;
    }
    return result;
}

}  // namespace vantor
