#pragma once
// The page's commands of the shell state document, the local profile and the
// personas.
namespace ormalux::bridge {
class Dispatcher;
}

namespace ormalux::commands {

void register_workspace_commands(bridge::Dispatcher& dispatcher);

}  // namespace ormalux::commands
