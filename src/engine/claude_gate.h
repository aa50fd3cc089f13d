#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace vantor {

// The Claude connection as the Claude refresh task sees it; the host's connection record
// implements it. Worker threads only.
class ClaudeGate {
  public:
    virtual ~ClaudeGate() = default;
    // Raised on every connection change; a reading that overlapped a change is dropped.
    virtual uint64_t generation() = 0;
    // The fixed sentence the connection holds; while set, no reading is taken and the sentence is
    // published instead.
    virtual std::optional<std::string_view> notice() = 0;
    // With the connection held, so that no change can begin meanwhile: runs `publish` when the
    // generation is still `generation` and returns true; otherwise runs nothing and returns false.
    virtual bool publish_if_current(uint64_t generation, const std::function<void()>& publish) = 0;
};

}  // namespace vantor
