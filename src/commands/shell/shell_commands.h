#pragma once
// The shell's own commands: the telemetry panel's readings, the start-up self
// healing of the data folder, and the shell's fixed status.
#include "app/endpoints.h"

namespace ormalux::bridge {
class Dispatcher;
}

namespace ormalux::commands::shell {

void register_shell_commands(bridge::Dispatcher& dispatcher, const Endpoints& endpoints);

}  // namespace ormalux::commands::shell
