#include "engine/providers/claude/web_road.h"

#include <array>
#include <exception>

#include "engine/providers/claude/endpoints.h"
#include "engine/providers/claude/usage.h"
#include "engine/url.h"

namespace vantor {

namespace {

constexpr std::string_view kSessionCookie = "sessionKey";
constexpr std::string_view kLastActiveOrgCookie = "lastActiveOrg";

struct PlanRow {
    std::string_view capability;
    std::string_view plan;  // empty: decided by "raven_type"
};
constexpr std::array<PlanRow, 3> kPlanTable = {{
    {"claude_max", "max"},
    {"claude_pro", "pro"},
    {"raven", ""},
}};

// The organization of a membership, when it has a string "uuid".
const Json* org_with_uuid(const Json& membership) {
    const Json* org = json_member(membership, "organization");
    if (org == nullptr || !org->is_object()) {
        return nullptr;
    }
    const Json* uuid = json_member(*org, "uuid");
    return uuid != nullptr && uuid->is_string() ? org : nullptr;
}

}  // namespace

std::optional<std::string> find_cookie_value(const std::vector<Cookie>& cookies,
                                             std::string_view name) {
    for (const auto& cookie : cookies) {
        if (cookie.name == name) {
            if (cookie.value.empty()) {
                return std::nullopt;
            }
            return cookie.value;
        }
    }
    return std::nullopt;
}

WebSessionResult read_claude_web_session(CookieReader& store, const std::string& web_base) {
    auto cookies = store.cookies(web_base);
    if (!cookies) {
        return ProviderError::setup_required(std::string(kSignInStoreUnreadable));
    }
    auto key = find_cookie_value(*cookies, kSessionCookie);
    if (!key) {
        return std::optional<ClaudeWebSession>{};
    }
    return std::optional<ClaudeWebSession>(
        ClaudeWebSession{std::move(*key), find_cookie_value(*cookies, kLastActiveOrgCookie)});
}

WebSessionResult load_web_session(CookieReader* store, const std::string& web_base) {
    if (store == nullptr) {
        return std::optional<ClaudeWebSession>{};
    }
    try {
        if (!store->available()) {
            return std::optional<ClaudeWebSession>{};
        }
        return read_claude_web_session(*store, web_base);
    } catch (const std::exception&) {
        // The read itself broke down (not a store that answered with an error).
        return ProviderError::setup_required(std::string(kSignInStoreTaskFailed));
    }
}

WebSessionResult load_web_session(const ClaudeProviderState& state, const ClaudeContext& context) {
    return load_web_session(state.cookies.get(), context.web_base);
}

Result<Json, ProviderError> claude_web_get(const HttpClient& client, const std::string& url,
                                           const ClaudeWebSession& session, bool usage_retry,
                                           std::chrono::milliseconds usage_budget,
                                           const Clock& clock) {
    HttpRequest request = client.get(url);
    const bool address_ok = request.valid();
    request.set_header("cookie", std::string(kSessionCookie) + "=" + session.session_key, true);
    if (address_ok && !request.valid()) {
        // The session key cannot travel in a header; nothing is sent.
        return ProviderError::of(ProviderErrorKind::WebSignInRejected);
    }
    request.set_header("accept", "application/json");
    std::optional<HttpResponse> response;
    if (usage_retry) {
        auto sent = send_claude_usage_request(client, request, std::nullopt, usage_budget, clock);
        if (!sent) {
            return std::move(sent).error();
        }
        response.emplace(std::move(sent).value());
    } else {
        auto sent = client.send(request);
        if (!sent) {
            return ProviderError::network(sent.error().message);
        }
        response.emplace(std::move(sent).value());
    }
    switch (const uint16_t status = response->status()) {
        case 200:
            return read_json_body(*response);
        case 401:
        case 403:
            return ProviderError::of(ProviderErrorKind::WebSignInRejected);
        case 429:
            return rate_limited_error(*response);
        default:
            return ProviderError::http(status);
    }
}

Result<Json, ProviderError> get_claude_web_account(const HttpClient& client,
                                                   const std::string& web_base,
                                                   const ClaudeWebSession& session) {
    return claude_web_get(client, web_base + "/api/account", session, false);
}

const Json* choose_claude_org(const Json& account, const std::optional<std::string>& last_active) {
    const Json* memberships = json_member(account, "memberships");
    if (memberships == nullptr || !memberships->is_array()) {
        return nullptr;
    }
    std::vector<const Json*> orgs;
    for (const Json& membership : *memberships) {
        if (const Json* org = org_with_uuid(membership)) {
            orgs.push_back(org);
        }
    }
    if (orgs.empty()) {
        return nullptr;
    }
    if (last_active) {
        for (const Json* org : orgs) {
            if ((*org)["uuid"].get_ref<const std::string&>() == *last_active) {
                return org;
            }
        }
    }
    for (const Json* org : orgs) {
        if (claude_org_plan(*org)) {
            return org;
        }
    }
    return orgs.front();
}

std::optional<std::string> claude_org_plan(const Json& organization) {
    const Json* capabilities = json_member(organization, "capabilities");
    if (capabilities == nullptr || !capabilities->is_array()) {
        return std::nullopt;
    }
    for (const PlanRow& row : kPlanTable) {
        for (const Json& capability : *capabilities) {
            if (capability.is_string() && capability.get_ref<const std::string&>() == row.capability) {
                if (!row.plan.empty()) {
                    return std::string(row.plan);
                }
                const Json* raven = json_member(organization, "raven_type");
                const bool enterprise = raven != nullptr && raven->is_string() &&
                                        raven->get_ref<const std::string&>() == "enterprise";
                return std::string(enterprise ? "enterprise" : "team");
            }
        }
    }
    return std::nullopt;
}

bool is_valid_claude_org_id(std::string_view id) {
    if (id.empty()) {
        return false;
    }
    for (char c : id) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::string claude_web_source_label(const std::string& web_base) {
    std::string host = url_host(web_base);
    return (host.empty() ? claude_web_host_name() : host) + " sign-in";
}

Account claude_web_account(const Json& account, const Json& organization,
                           std::string_view source) {
    return build_claude_account(member_or_null(account, "uuid"),
                                member_or_null(account, "email_address"), organization, source);
}

ProviderResult fetch_claude_web(ClaudeProviderState& state, const ClaudeContext& context) {
    auto first = load_web_session(state, context);
    if (!first) {
        return std::move(first).error();
    }
    if (!first->has_value()) {
        return ProviderError::of(ProviderErrorKind::NoCredentials);
    }
    const ClaudeWebSession s1 = std::move(**first);

    // The outcome and, from the moment the organization is known, the account.
    std::optional<ProviderResult> outcome;
    std::optional<Account> account;
    auto record = get_claude_web_account(state.client, context.web_base, s1);
    if (!record) {
        outcome.emplace(std::move(record).error());
    } else if (const Json* org = choose_claude_org(*record, s1.last_active_org); org == nullptr) {
        outcome.emplace(ProviderError::unexpected(std::string(kNoClaudeOrganization)));
    } else {
        account = claude_web_account(*record, *org, claude_web_source_label(context.web_base));
        const auto plan = claude_org_plan(*org);
        const std::string& uuid = (*org)["uuid"].get_ref<const std::string&>();
        if (!plan) {
            outcome.emplace(ProviderError::of(ProviderErrorKind::PlanRequired));
        } else if (const std::string url =
                       context.web_base + "/api/organizations/" + uuid + "/usage";
                   !is_valid_claude_org_id(uuid) || !HttpRequest(url).valid()) {
            outcome.emplace(ProviderError::unexpected(std::string(kInvalidClaudeOrganization)));
        } else if (auto usage = claude_web_get(state.client, url, s1, true, context.usage_budget,
                                               *context.clock);
                   !usage) {
            outcome.emplace(std::move(usage).error());
        } else if (auto snapshot =
                       claude_usage_snapshot(*usage, plan, context.clock->now_utc());
                   !snapshot) {
            outcome.emplace(std::move(snapshot).error());
        } else if (!snapshot->session && !snapshot->weekly) {
            outcome.emplace(ProviderError::unexpected(std::string(kNoUsageLimits)));
        } else {
            snapshot->account = account;
            outcome.emplace(std::move(snapshot).value());
        }
    }

    auto second = load_web_session(state, context);
    if (!second) {
        return std::move(second).error();
    }
    if (!second->has_value() || **second != s1) {
        return ProviderError::of(ProviderErrorKind::ClaudeSignInChanged);
    }
    if (!outcome->ok() && outcome->error().kind == ProviderErrorKind::WebSignInRejected) {
        return std::move(*outcome);
    }
    state.account = std::move(account);
    return std::move(*outcome);
}

}  // namespace vantor
