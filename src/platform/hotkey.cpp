/*
 * Parses accelerator text into a modifier mask and a canonical key name. The text is split into
 * tokens; all but the last must be modifiers, and the last must be a key. Matching ignores case,
 * but the result carries the table's spelling, so equal chords compare equal however they were
 * typed.
 */
#include "platform/hotkey.h"

#include <array>
#include <cctype>
#include <optional>
#include <vector>

namespace vantor {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // The casts matter because std::tolower is undefined for negative char values.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

struct ModifierName {
    std::string_view name;
    uint8_t bit;
};

constexpr std::array<ModifierName, 11> kModifierNames{{
    {"CommandOrControl", kModControl},
    {"CmdOrCtrl", kModControl},
    {"Control", kModControl},
    {"Ctrl", kModControl},
    {"Command", kModSuper},
    {"Cmd", kModSuper},
    {"Super", kModSuper},
    {"Meta", kModSuper},
    {"Alt", kModAlt},
    {"Option", kModAlt},
    {"Shift", kModShift},
}};

// These spellings are also the lookup keys of the X11 keysym table; a name added only here would
// parse but fail to register.
constexpr std::array<std::string_view, 15> kNamedKeys{{
    "Space",
    "Tab",
    "Enter",
    "Escape",
    "Backspace",
    "Delete",
    "Insert",
    "Home",
    "End",
    "PageUp",
    "PageDown",
    "Up",
    "Down",
    "Left",
    "Right",
}};

std::optional<uint8_t> modifier_bit(std::string_view token) {
    for (const ModifierName& m : kModifierNames) {
        if (iequals(token, m.name)) {
            return m.bit;
        }
    }
    return std::nullopt;
}

std::optional<std::string> key_name(std::string_view token) {
    if (token.size() == 1) {
        const auto c = static_cast<unsigned char>(token[0]);
        if (std::isalpha(c) != 0) {
            return std::string(1, static_cast<char>(std::toupper(c)));
        }
        if (std::isdigit(c) != 0 || std::ispunct(c) != 0) {
            return std::string(token);
        }
        return std::nullopt;
    }
    if ((token[0] == 'F' || token[0] == 'f') && token.size() <= 3) {
        // At most two digits follow, so n stays below 100. "f12" gives 1, then 12, and returns
        // "F12"; "F05" fails on its leading zero and "F25" on the range. A lone "F" was already
        // taken as a letter above.
        int n = 0;
        for (char c : token.substr(1)) {
            if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
                return std::nullopt;
            }
            n = n * 10 + (c - '0');
        }
        if (token[1] != '0' && n >= 1 && n <= 24) {
            return "F" + std::to_string(n);
        }
        return std::nullopt;
    }
    for (std::string_view name : kNamedKeys) {
        if (iequals(token, name)) {
            return std::string(name);
        }
    }
    return std::nullopt;
}

// Splits on "+"; a "+" standing last after a separator is the key itself ("Ctrl++").
std::vector<std::string_view> tokens_of(std::string_view text) {
    std::vector<std::string_view> tokens;
    size_t start = 0;
    while (true) {
        const size_t plus = text.find('+', start);
        if (plus == std::string_view::npos) {
            tokens.push_back(text.substr(start));
            return tokens;
        }
        // In "Ctrl++" the first "+" ends "Ctrl" and the second, at index 5 of 6, becomes the key.
        // In "Ctrl++A" the second is not last, so it yields an empty token, which parse_shortcut
        // rejects as a modifier.
        if (plus == start && plus + 1 == text.size()) {
            tokens.push_back(text.substr(plus));
            return tokens;
        }
        tokens.push_back(text.substr(start, plus - start));
        start = plus + 1;
    }
}

}  // namespace

Result<Shortcut> parse_shortcut(std::string_view text) {
    const Error bad{"Hotkey does not parse"};
    if (text.empty()) {
        return bad;
    }
    const std::vector<std::string_view> tokens = tokens_of(text);
    Shortcut shortcut;
    // Bits are OR-ed, so order and repeats do not matter: "Ctrl+Alt+M" gives 1 | 2 = 3, and
    // "Ctrl+Control+M" gives 1.
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        const std::optional<uint8_t> bit = modifier_bit(tokens[i]);
        if (!bit) {
            return bad;
        }
        shortcut.modifiers |= *bit;
    }
    // tokens_of returns at least one token, so back() is valid; a text without a separator is a
    // key with no modifiers.
    std::optional<std::string> key = key_name(tokens.back());
    if (!key) {
        return bad;
    }
    shortcut.key = std::move(*key);
    return shortcut;
}

}  // namespace vantor
