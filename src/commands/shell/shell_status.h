#pragma once
#include "app/endpoints.h"
// get_shell_status: a fixed description of the shell's phase and switches.
namespace ormalux::bridge {
class Dispatcher;
}

namespace ormalux::commands::shell {

void register_shell_status_commands(bridge::Dispatcher& dispatcher, const Endpoints& endpoints);

}  // namespace ormalux::commands::shell
