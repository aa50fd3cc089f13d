#include <array>

#include "config/configuration.h"

namespace vantor {

namespace {

// The bridge is a script message handler, not a network endpoint, so the page needs no
// connection at all: connect-src stays closed.
constexpr std::array kDirectives{
    PolicyDirective{"base-uri", "'none'"},
    PolicyDirective{"connect-src", "'none'"},
    PolicyDirective{"default-src", "'none'"},
    PolicyDirective{"font-src", "'self'"},
    PolicyDirective{"form-action", "'none'"},
    PolicyDirective{"frame-ancestors", "'none'"},
    PolicyDirective{"frame-src", "'none'"},
    PolicyDirective{"img-src", "'self'"},
    PolicyDirective{"object-src", "'none'"},
    PolicyDirective{"script-src", "'self'"},
    PolicyDirective{"script-src-attr", "'none'"},
    PolicyDirective{"style-src", "'self' 'unsafe-inline'"},
    PolicyDirective{"style-src-attr", "'unsafe-inline'"},
    PolicyDirective{"worker-src", "'none'"},
};

}  // namespace

const SecurityPolicy& security_policy() {
    static const SecurityPolicy policy{kDirectives};
    return policy;
}

}  // namespace vantor
