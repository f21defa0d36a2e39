#pragma once
#include "app/endpoints.h"
// The page's commands of the interaction log: append, session read, tails and
// session delete.
namespace ormalux::bridge {
class Dispatcher;
}

namespace ormalux::commands::interaction_log {

void register_interaction_log_commands(bridge::Dispatcher& dispatcher, const Endpoints& endpoints);

}  // namespace ormalux::commands::interaction_log
