/*
 * Joins the directives in stored order into one header value; an empty list gives an empty string.
 */
#include "platform/security_policy.h"

namespace vantor {

std::string SecurityPolicy::text() const {
    std::string out;
    for (const auto& d : directives_) {
        if (!out.empty()) {
            out += "; ";
        }
        out += d.name;
        out += ' ';
        out += d.sources;
    }
    return out;
}

}  // namespace vantor
