#pragma once
namespace ormalux::bridge {
class Dispatcher;
}

namespace ormalux {

// Wires every family of commands that is built into the dispatcher.
void register_all_commands(bridge::Dispatcher& dispatcher);

}  // namespace ormalux
