#pragma once
#include "app/endpoints.h"
// The page's commands of the shell state document, the local profile and the
// personas.
namespace ormalux::bridge {
class Dispatcher;
}

namespace ormalux::commands::workspace {

void register_workspace_commands(bridge::Dispatcher& dispatcher, const Endpoints& endpoints);

}  // namespace ormalux::commands::workspace
