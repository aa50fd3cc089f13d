/*
 * Adapts the shell's broadcast, which reports no result, to the EventSink interface, so success
 * here means the event was handed over and not that a page received it.
 */
#include "platform/shell_events.h"

#include <string>

namespace vantor {

namespace {

class ShellEventSink : public EventSink {
  public:
    explicit ShellEventSink(Shell& shell) : shell_(shell) {}
    Status emit(std::string_view event, std::string payload_json) override {
        shell_.emit(std::string(event), std::move(payload_json));
        return {};
    }

  private:
    Shell& shell_;
};

}  // namespace

std::shared_ptr<EventSink> make_shell_event_sink(Shell& shell) {
    return std::make_shared<ShellEventSink>(shell);
}

}  // namespace vantor
