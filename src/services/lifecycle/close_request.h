#pragma once
// The window's close request: the first one of the process is cancelled and
// handed to the page as "orma://shutdown-started"; every later one passes.
#include <atomic>

#include "app/app_handle.h"

namespace ormalux::services::lifecycle {

inline constexpr std::string_view kShutdownStartedEvent = "orma://shutdown-started";

class CloseRequestGate {
public:
    // true: cancel this close request (the first one; the event has been
    // sent). false: let the window close.
    bool intercept(AppHandle& app);

private:
    std::atomic<bool> intercepted_{false};
};

}  // namespace ormalux::services::lifecycle
