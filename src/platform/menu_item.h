#pragma once

#include "engine/result.h"

namespace vantor {

// A native menu item held across threads. Each operation is carried out on the main thread and
// the caller waits for it, so it must not be called while holding a lock the main thread takes.
class MenuItemHandle {
  public:
    virtual ~MenuItemHandle() = default;
    virtual Status set_checked(bool checked) = 0;
};

}  // namespace vantor
