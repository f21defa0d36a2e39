/*
 * Decides with one atomic exchange which close request is cancelled, so simultaneous requests
 * still send one event.
 */
#include "services/lifecycle/close_request.h"

namespace ormalux::services::lifecycle {

bool CloseRequestGate::intercept(AppHandle& app) {
    bool expected = false;
    if (!intercepted_.compare_exchange_strong(expected, true)) return false;
    app.emit(kShutdownStartedEvent, json::Value());
    return true;
}

}  // namespace ormalux::services::lifecycle
