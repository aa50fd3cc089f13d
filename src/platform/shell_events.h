#pragma once

#include <memory>

#include "platform/publish_sink.h"
#include "platform/shell.h"

namespace vantor {

// Program events through the shell's broadcast to the widget page. The shell must outlive it.
std::shared_ptr<EventSink> make_shell_event_sink(Shell& shell);

}  // namespace vantor
