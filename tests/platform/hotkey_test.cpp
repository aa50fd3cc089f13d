/*
 * Feeds shortcut texts to parse_shortcut from one table and compares the modifier mask and key
 * name, or expects no result for texts outside the grammar.
 */
#include "platform/hotkey.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

TEST(ShortcutGrammar, Table) {
    constexpr uint8_t C = kModControl, A = kModAlt, S = kModShift, W = kModSuper;
    struct Case {
        std::string text;
        std::optional<Shortcut> parsed;
    };
    // Modifier names ignore case and several map to one bit: Command, Cmd, Super and Meta all give
    // Super, whereas CommandOrControl gives Control. Repeated modifiers merge, and a lone key has
    // mask 0. Key names come back in one spelling, so "f1" gives "F1". In "Ctrl++" the last plus
    // is the key itself.
    const std::vector<Case> cases = {
        {"CommandOrControl+Alt+M", Shortcut{C | A, "M"}},
        {"commandorcontrol+alt+m", Shortcut{C | A, "M"}},
        {"CmdOrCtrl+Shift+F5", Shortcut{C | S, "F5"}},
        {"Control+Option+0", Shortcut{C | A, "0"}},
        {"Ctrl+F24", Shortcut{C, "F24"}},
        {"Ctrl+f1", Shortcut{C, "F1"}},
        {"Command+Space", Shortcut{W, "Space"}},
        {"Cmd+pageup", Shortcut{W, "PageUp"}},
        {"Super+Meta+Escape", Shortcut{W, "Escape"}},
        {"Alt+Backspace", Shortcut{A, "Backspace"}},
        {"Shift+Alt+Left", Shortcut{S | A, "Left"}},
        {"Ctrl+,", Shortcut{C, ","}},
        {"Ctrl+Alt+/", Shortcut{C | A, "/"}},
        {"Ctrl++", Shortcut{C, "+"}},
        {"Enter", Shortcut{0, "Enter"}},
        {"Ctrl+Ctrl+M", Shortcut{C, "M"}},
        // Not in the grammar.
        {"", std::nullopt},
        {"Ctrl+Alt", std::nullopt},  // no key
        {"Ctrl+", std::nullopt},     // empty key
        {"Ctrl+M+N", std::nullopt},  // two keys
        {"M+Ctrl", std::nullopt},    // key not last
        {"Hyper+M", std::nullopt},   // unknown modifier
        {"Ctrl+F0", std::nullopt},
        {"Ctrl+F25", std::nullopt},
        {"Ctrl+F01", std::nullopt},
        {"Ctrl+Esc", std::nullopt},  // only the listed names
        {"Ctrl + M", std::nullopt},  // spaces are no part of a token
        {"Ctrl+\xC3\xA9", std::nullopt},
        {"Ctrl+Alt+++", std::nullopt},
        {"Ctrl+\t", std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = parse_shortcut(c.text);
        if (c.parsed) {
            // Must be an ASSERT, since the next line dereferences the result.
            ASSERT_TRUE(got) << c.text;
            EXPECT_EQ(*got, *c.parsed) << c.text;
        } else {
            // The key is read only if a result exists, because the message must not dereference an
            // empty one.
            EXPECT_FALSE(got) << c.text << " gave " << (got ? got->key : "");
        }
    }
}

}  // namespace
}  // namespace vantor
