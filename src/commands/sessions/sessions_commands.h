#pragma once
// The fourteen chat-session commands of the page, over the session store.
#include "app/endpoints.h"

namespace ormalux::bridge {
class Dispatcher;
}

namespace ormalux::commands::sessions {

void register_sessions_commands(bridge::Dispatcher& dispatcher, const Endpoints& endpoints);

}  // namespace ormalux::commands::sessions
