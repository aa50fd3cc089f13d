#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vantor {

struct PolicyDirective {
    std::string_view name;
    std::string_view sources;
};

// The content security policy sent with every HTML document of the page-file table.
class SecurityPolicy {
  public:
    explicit SecurityPolicy(std::span<const PolicyDirective> directives)
        : directives_(directives) {}

    std::span<const PolicyDirective> directives() const { return directives_; }
    // The header value: "name sources" pairs joined by "; ".
    std::string text() const;

  private:
    std::span<const PolicyDirective> directives_;
};

}  // namespace vantor
