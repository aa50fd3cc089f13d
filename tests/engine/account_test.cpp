/*
 * Checks pure text helpers for accounts: display values are cleaned or refused, email addresses
 * masked, and identifiers shortened or hashed into a key. Two tests walk a table of inputs and
 * expected results; the key tests compare with fixed digests, so a change in how the key is built
 * shows at once.
 */
#include "engine/account.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

using nlohmann::json;

TEST(CleanDisplayText, Cases) {
    const std::string three_byte(171 * 3, ' ');
    // The euro sign takes three bytes in UTF-8, so 171 of them are refused at 513 bytes, while 170
    // plus "ab" make exactly 512 and pass: the limit counts bytes, not characters.
    std::string e171;
    for (int i = 0; i < 171; ++i)
        e171 += "\u20ac";  // 513 bytes
    std::string e170;
    for (int i = 0; i < 170; ++i)
        e170 += "\u20ac";  // 510 bytes
    struct Case {
        json value;
        std::optional<std::string> want;
    } cases[] = {
        {json("  Jane Doe  "), "Jane Doe"},
        {json("\u3000\u00a0Name\u2003"), "Name"},  // Unicode White_Space, not only ASCII
        {json(""), std::nullopt},
        {json("   \t "), std::nullopt},
        {json(42), std::nullopt},
        {json(nullptr), std::nullopt},
        {json(std::string(512, 'a')), std::string(512, 'a')},
        {json(std::string(513, 'a')), std::nullopt},
        {json(e171), std::nullopt},
        {json(e170 + "ab"), e170 + "ab"},
        {json("a\tb"), std::nullopt},
        {json("a\nb"), std::nullopt},
        {json("a\u0085b"), std::nullopt},
        {json("a\u202eb"), std::nullopt},
        {json("a\u2068b"), std::nullopt},
        {json("a\u007fb"), std::nullopt},
        {json("two words"), "two words"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean_display_text(c.value), c.want) << c.value.dump();
    }
    // Invalid UTF-8 is passed as a plain string here, since dump(), which builds the table's
    // failure message, throws on such bytes.
    EXPECT_EQ(clean_display_string("\xff\xfe"), std::nullopt);
}

TEST(MaskEmail, Cases) {
    struct Case {
        std::optional<std::string> in, want;
    } cases[] = {
        {"jane@example.com", "j\u2026@example.com"},
        {"a@b@example.org", "a\u2026@example.org"},
        {"\u00e9mile@x.fr", "\u00e9\u2026@x.fr"},
        {"@example.com", "Account available"},
        {"jane@", "Account available"},
        {"no-at-sign", "Account available"},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mask_email(c.in), c.want) << c.in.value_or("<none>");
    }
}

TEST(TextSuffix, CountsScalarValues) {
    EXPECT_EQ(text_suffix("0123456789"), "456789");
    EXPECT_EQ(text_suffix("abc"), "abc");
    EXPECT_EQ(text_suffix(""), "");
    // Of eight scalar values the last six remain, 18 bytes in all; counting bytes would cut far
    // more.
    EXPECT_EQ(text_suffix("xx\u00e9\u00e9\u20ac\u20ac\U0001F600\U0001F600"),
              "\u00e9\u00e9\u20ac\u20ac\U0001F600\U0001F600");
}

TEST(AccountKey, DigestsTheCompactArray) {
    EXPECT_EQ(account_key("claude", "a", "b"),
              "d720ab3c3492ae4ff4a25535c133eb78ba5914ff0789581c7799c47b3211605d");
    // A quote inside an identifier is escaped, so pairs never collide.
    EXPECT_EQ(account_key("claude", "a\"b", "c"),
              "65d66a366af38adbddf62db5610120f15b134423a4f7d791f78498251a617ec5");
    // Without escaping, both sides would join to the same text, "claude","a","b","c", and share a
    // digest.
    EXPECT_NE(account_key("claude", "a\",\"b", "c"), account_key("claude", "a", "b\",\"c"));
    EXPECT_NE(account_key("claude", "u", "org1"), account_key("claude", "u", "org2"));
}

TEST(AccountKey, CodexEmailCaseDoesNotMatter) {
    EXPECT_EQ(account_key("codex", unicode_lower("Jane@Example.COM"), "acct-1"),
              "dc15651774ba499e8c1634ccda1e260b4658848598e10ab53aeaaa99ac126c48");
    // Root-locale lower casing: a dotted capital I never becomes a Turkish dotless i.
    EXPECT_EQ(unicode_lower("\u00c9MILE@X.FR"), "\u00e9mile@x.fr");
    EXPECT_EQ(unicode_lower("INFO"), "info");
}

}  // namespace
}  // namespace vantor
