#pragma once
#include "app/endpoints.h"

namespace ormalux::bridge {
class Dispatcher;
}

namespace ormalux {

// Wires every family of commands that is built into the dispatcher.
// Every family that talks to the outside reaches it through `endpoints`.
void register_all_commands(bridge::Dispatcher& dispatcher, const Endpoints& endpoints);

}  // namespace ormalux
