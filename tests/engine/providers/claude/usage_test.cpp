#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "base/time.h"
#include "engine/providers/claude/usage.h"

namespace vantor {
namespace {

const UtcTime kNow = *parse_rfc3339("2026-01-10T12:00:00Z");

std::string number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string time_text(const std::optional<UtcTime>& t) {
    return t ? format_rfc3339(*t) : "none";
}

template <class M>
std::string meter_text(const M& m) {
    std::string out = number(m.pct);
    if (m.resets_at) {
        out += "@" + format_rfc3339(*m.resets_at);
    }
    if (!m.active) {
        out += " inactive";
    }
    out += "/" + (m.window_minutes ? std::to_string(*m.window_minutes) : std::string("?"));
    return out;
}

// One line that names every part of the snapshot the parser fills.
std::string summary(const UsageSnapshot& s) {
    std::string out = "session=" + (s.session ? meter_text(*s.session) : "-");
    out += " weekly=" + (s.weekly ? meter_text(*s.weekly) : "-");
    out += " extra=[";
    for (size_t i = 0; i < s.extra_meters.size(); ++i) {
        out += (i ? "," : "") + s.extra_meters[i].label + ":" + meter_text(s.extra_meters[i]);
    }
    out += "] spend=";
    out += s.spend ? number(s.spend->used) + "/" + number(s.spend->limit) + " " + s.spend->currency
                   : "-";
    out += " credits=";
    if (!s.reset_credits) {
        out += "-";
    } else {
        out += std::to_string(s.reset_credits->available_count) + "[";
        const auto& list = *s.reset_credits->credits;
        // Runs of equal credits are written once with their count.
        for (size_t i = 0; i < list.size();) {
            size_t j = i;
            while (j < list.size() && list[j] == list[i]) {
                ++j;
            }
            out += (i ? "," : "") + list[i].title.value_or("?") + "@" +
                   (list[i].expiry_known ? time_text(list[i].expires_at) : "unknown") + "x" +
                   std::to_string(j - i);
            i = j;
        }
        out += "]";
    }
    return out;
}

constexpr const char* kEmpty = "session=- weekly=- extra=[] spend=- credits=-";

std::string grants(const std::string& items) {
    return R"({"cedar_ember":{"eligible":true,"grants":[)" + items + "]}}";
}

// A grant that counts: started, not paused, ending in a day.
std::string grant(int left, const std::string& extra = "") {
    return R"({"resets_left":)" + std::to_string(left) +
           R"(,"paused":false,"starts_at":"2026-01-01T00:00:00Z","ends_at":"2026-01-11T12:00:00Z")" +
           extra + "}";
}

std::string many_grants(size_t n) {
    std::string items = grant(1);
    for (size_t i = 1; i < n; ++i) {
        items += R"(,{"resets_left":0,"paused":false})";
    }
    return grants(items);
}

struct Case {
    const char* name;
    std::string body;
    std::string expected;
};

TEST(ClaudeUsage, ParsesEveryCaseOfTheTable) {
    const std::string day = "@2026-01-11T12:00:00Zx";
    const Case cases[] = {
        // Windows
        {"session without reset", R"({"five_hour":{"utilization":37}})",
         "session=37/300 weekly=- extra=[] spend=- credits=-"},
        {"null utilization",
         R"({"five_hour":{"utilization":null,"resets_at":"2026-01-10T13:00:00Z"}})", kEmpty},
        {"string utilization", R"({"five_hour":{"utilization":"37"}})", kEmpty},
        {"window not an object", R"({"five_hour":37,"seven_day":[1]})", kEmpty},
        {"clamped high and low",
         R"({"five_hour":{"utilization":250},"seven_day":{"utilization":-4}})",
         "session=100/300 weekly=0/10080 extra=[] spend=- credits=-"},
        {"float utilization and offset reset",
         R"({"seven_day":{"utilization":12.5,"resets_at":"2026-01-12T09:30:00+02:00"}})",
         "session=- weekly=12.5@2026-01-12T07:30:00Z/10080 extra=[] spend=- credits=-"},
        {"reset in the past is inactive, reset now too",
         R"({"five_hour":{"utilization":5,"resets_at":"2026-01-10T11:00:00Z"},
             "seven_day":{"utilization":6,"resets_at":"2026-01-10T12:00:00Z"}})",
         "session=5@2026-01-10T11:00:00Z inactive/300 weekly=6@2026-01-10T12:00:00Z "
         "inactive/10080 extra=[] spend=- credits=-"},
        {"unreadable reset keeps the meter",
         R"({"five_hour":{"utilization":5,"resets_at":"tomorrow"},"seven_day":{"utilization":6,"resets_at":7}})",
         "session=5/300 weekly=6/10080 extra=[] spend=- credits=-"},
        {"extra meters in table order",
         R"({"seven_day_sonnet":{"utilization":20},"seven_day_opus":{"utilization":50,"resets_at":"2026-01-15T00:00:00Z"}})",
         "session=- weekly=- extra=[Opus wk:50@2026-01-15T00:00:00Z/10080,Sonnet wk:20/10080] "
         "spend=- credits=-"},
        {"only a valid extra meter",
         R"({"seven_day_opus":{"utilization":null},"seven_day_sonnet":{"utilization":1}})",
         "session=- weekly=- extra=[Sonnet wk:1/10080] spend=- credits=-"},
        {"body is an array", "[1,2]", kEmpty},
        {"body is a number", "5", kEmpty},
        {"empty object", "{}", kEmpty},

        // Spend, first form
        {"first form defaults from the used side",
         R"({"spend":{"enabled":true,"used":{"amount_minor":1234,"currency":"usd"},"limit":{"amount_minor":5000}}})",
         "session=- weekly=- extra=[] spend=12.34/50 USD credits=-"},
        {"first form own places and currency",
         R"({"spend":{"enabled":true,"used":{"amount_minor":1500,"currency":"JPY","exponent":0},
                      "limit":{"amount_minor":20000,"currency":"jpy","exponent":1}}})",
         "session=- weekly=- extra=[] spend=1500/2000 JPY credits=-"},
        {"first form currency mismatch blocks the second form",
         R"({"spend":{"enabled":true,"used":{"amount_minor":1,"currency":"EUR"},"limit":{"amount_minor":2,"currency":"USD"}},
             "extra_usage":{"is_enabled":true,"used_credits":100,"monthly_limit":200}})",
         kEmpty},
        {"first form missing limit amount",
         R"({"spend":{"enabled":true,"used":{"amount_minor":1}}})", kEmpty},
        {"first form exponent 10",
         R"({"spend":{"enabled":true,"used":{"amount_minor":1,"exponent":10},"limit":{"amount_minor":2}}})",
         kEmpty},
        {"first form fractional exponent",
         R"({"spend":{"enabled":true,"used":{"amount_minor":1,"exponent":2.5},"limit":{"amount_minor":2}}})",
         kEmpty},
        {"first form float amount and minus zero",
         R"({"spend":{"enabled":true,"used":{"amount_minor":-0.0},"limit":{"amount_minor":12.5}}})",
         "session=- weekly=- extra=[] spend=0/0.125 USD credits=-"},
        {"spend enabled as a string falls to the second form",
         R"({"spend":{"enabled":"true","used":{"amount_minor":1},"limit":{"amount_minor":2}},
             "extra_usage":{"is_enabled":true,"used_credits":300,"monthly_limit":1000,"currency":null}})",
         "session=- weekly=- extra=[] spend=3/10 USD credits=-"},

        // Spend, second form
        {"second form with zero places",
         R"({"spend":{"enabled":false},"extra_usage":{"is_enabled":true,"used_credits":7,"monthly_limit":20,"decimal_places":0,"currency":"eur"}})",
         "session=- weekly=- extra=[] spend=7/20 EUR credits=-"},
        {"second form places 10",
         R"({"extra_usage":{"is_enabled":true,"used_credits":7,"monthly_limit":20,"decimal_places":10}})",
         kEmpty},
        {"second form negative amount",
         R"({"extra_usage":{"is_enabled":true,"used_credits":-1,"monthly_limit":20}})", kEmpty},
        {"second form four-letter currency",
         R"({"extra_usage":{"is_enabled":true,"used_credits":1,"monthly_limit":20,"currency":"USDT"}})",
         kEmpty},
        {"second form non-ASCII currency",
         R"({"extra_usage":{"is_enabled":true,"used_credits":1,"monthly_limit":20,"currency":"\u00c9UR"}})",
         kEmpty},
        {"second form amount 2^53",
         R"({"extra_usage":{"is_enabled":true,"used_credits":9007199254740992,"monthly_limit":20}})",
         kEmpty},
        {"second form amount 2^53 - 1",
         R"({"extra_usage":{"is_enabled":true,"used_credits":9007199254740991,"monthly_limit":0,"decimal_places":0}})",
         "session=- weekly=- extra=[] spend=9007199254740991/0 USD credits=-"},
        {"second form disabled",
         R"({"extra_usage":{"is_enabled":false,"used_credits":1,"monthly_limit":2}})", kEmpty},
        {"second form amount as text",
         R"({"extra_usage":{"is_enabled":true,"used_credits":"1","monthly_limit":2}})", kEmpty},

        // Reset credits
        {"eligible with no grants", grants(""), "session=- weekly=- extra=[] spend=- credits=0[]"},
        {"not eligible", R"({"cedar_ember":{"eligible":false,"grants":[]}})", kEmpty},
        {"eligible missing", R"({"cedar_ember":{"grants":[]}})", kEmpty},
        {"grants not an array", R"({"cedar_ember":{"eligible":true,"grants":{}}})", kEmpty},
        {"three credits with expiry", grants(grant(3)),
         "session=- weekly=- extra=[] spend=- credits=3[Limit reset" + day + "3]"},
        {"exactly 50 credits", grants(grant(30) + "," + grant(20)),
         "session=- weekly=- extra=[] spend=- credits=50[Limit reset" + day + "50]"},
        {"55 credits remove them all", grants(grant(30) + "," + grant(25)), kEmpty},
        {"one grant of 51", grants(grant(51)), kEmpty},
        {"paused grant of 60 still removes them", grants(R"({"resets_left":60,"paused":true})"),
         kEmpty},
        {"paused grant is skipped",
         grants(R"({"resets_left":3,"paused":true})"
                "," +
                grant(1)),
         "session=- weekly=- extra=[] spend=- credits=1[Limit reset" + day + "1]"},
        {"ends_at null: no expiry, known",
         grants(R"({"resets_left":2,"paused":false,"ends_at":null})"),
         "session=- weekly=- extra=[] spend=- credits=2[Limit reset@nonex2]"},
        {"no ends_at member: expiry unknown", grants(R"({"resets_left":2,"paused":false})"),
         "session=- weekly=- extra=[] spend=- credits=2[Limit reset@unknownx2]"},
        {"starts exactly now counts",
         grants(R"({"resets_left":1,"paused":false,"starts_at":"2026-01-10T12:00:00Z"})"),
         "session=- weekly=- extra=[] spend=- credits=1[Limit reset@unknownx1]"},
        {"starts a second from now is skipped",
         grants(R"({"resets_left":1,"paused":false,"starts_at":"2026-01-10T12:00:01Z"})"),
         "session=- weekly=- extra=[] spend=- credits=0[]"},
        {"ends exactly now is skipped",
         grants(R"({"resets_left":1,"paused":false,"ends_at":"2026-01-10T12:00:00Z"})"),
         "session=- weekly=- extra=[] spend=- credits=0[]"},
        {"ends a nanosecond from now counts",
         grants(R"({"resets_left":1,"paused":false,"ends_at":"2026-01-10T12:00:00.000000001Z"})"),
         "session=- weekly=- extra=[] spend=- credits=1[Limit "
         "reset@2026-01-10T12:00:00.000000001Zx1]"},
        {"skipped grants do not count toward 50",
         grants(R"({"resets_left":40,"paused":false,"starts_at":"2026-02-01T00:00:00Z"})"
                "," +
                grant(20)),
         "session=- weekly=- extra=[] spend=- credits=20[Limit reset" + day + "20]"},
        {"resets_total below resets_left", grants(grant(3, R"(,"resets_total":2)")), kEmpty},
        {"resets_total null and above",
         grants(grant(3, R"(,"resets_total":null)") + "," + grant(1, R"(,"resets_total":9)")),
         "session=- weekly=- extra=[] spend=- credits=4[Limit reset" + day + "4]"},
        {"negative resets_total", grants(grant(0, R"(,"resets_total":-1)")), kEmpty},
        {"paused missing", grants(R"({"resets_left":1})"), kEmpty},
        {"paused not a boolean", grants(R"({"resets_left":1,"paused":0})"), kEmpty},
        {"fractional resets_left", grants(R"({"resets_left":3.0,"paused":false})"), kEmpty},
        {"negative resets_left", grants(R"({"resets_left":-1,"paused":false})"), kEmpty},
        {"unreadable starts_at",
         grants(grant(1, R"(,"x":1)") + R"(,{"resets_left":1,"paused":false,"starts_at":"soon"})"),
         kEmpty},
        {"ends before it starts",
         grants(
             R"({"resets_left":1,"paused":false,"starts_at":"2026-01-02T00:00:00Z","ends_at":"2026-01-02T00:00:00Z"})"),
         kEmpty},
        {"a grant that is not an object", grants(grant(1) + ",7"), kEmpty},
        {"200 grants are read", many_grants(200),
         "session=- weekly=- extra=[] spend=- credits=1[Limit reset" + day + "1]"},
        {"201 grants are not", many_grants(201), kEmpty},
    };
    for (const auto& c : cases) {
        const Json body = Json::parse(c.body);
        const UsageSnapshot s = parse_claude_usage(body, std::string("max"), kNow);
        EXPECT_EQ(summary(s), c.expected) << c.name;
        EXPECT_EQ(s.status, UsageStatus::ok) << c.name;
        EXPECT_EQ(s.plan, "max") << c.name;
        EXPECT_EQ(s.fetched_at, kNow) << c.name;
        EXPECT_FALSE(s.message || s.account || s.session_trend || s.weekly_trend) << c.name;
        EXPECT_EQ(s.provider, "claude") << c.name;
    }
}

TEST(ClaudeUsage, SectionsAreJudgedOnTheirOwn) {
    // A broken spend and broken reset credits leave the meters and each other alone.
    const Json body = Json::parse(R"({
        "five_hour": {"utilization": 10, "resets_at": "2026-01-10T14:00:00Z"},
        "seven_day": {"utilization": 40},
        "spend": {"enabled": true, "used": {"amount_minor": 1, "currency": "EURO"}},
        "cedar_ember": {"eligible": true, "grants": [{"resets_left": 1, "paused": false}]},
        "unknown_member": {"utilization": 99}
    })");
    const UsageSnapshot s = parse_claude_usage(body, std::nullopt, kNow);
    EXPECT_EQ(summary(s),
              "session=10@2026-01-10T14:00:00Z/300 weekly=40/10080 extra=[] spend=- "
              "credits=1[Limit reset@unknownx1]");
    EXPECT_FALSE(s.plan);
}

TEST(ClaudeUsage, DecimalPlacesAndCurrencyHelpers) {
    const Json ten = 10, nine = 9, neg = -1, frac = 1.5, text = "2", null_value = nullptr;
    EXPECT_EQ(valid_decimal_places(nullptr, 4), 4);
    EXPECT_EQ(valid_decimal_places(&null_value, 4), 4);
    EXPECT_EQ(valid_decimal_places(&nine, 2), 9);
    for (const Json* bad : {&ten, &neg, &frac, &text}) {
        EXPECT_FALSE(valid_decimal_places(bad, 2)) << bad->dump();
    }
    const Json lower = "gbp", two = "EU", digits = "U5D";
    EXPECT_EQ(normalize_currency(&lower, "USD"), "GBP");
    EXPECT_EQ(normalize_currency(nullptr, "CHF"), "CHF");
    EXPECT_FALSE(normalize_currency(&two, "USD"));
    EXPECT_FALSE(normalize_currency(&digits, "USD"));
}

}  // namespace
}  // namespace vantor
