#pragma once
// The system commands: the telemetry panel's readings, the start-up self
// healing of the data folder, the shell's fixed status, and the folder of an
// exported file shown in the file manager.
#include "app/endpoints.h"

namespace ormalux::bridge {
class Dispatcher;
}

namespace ormalux::commands::system {

void register_system_commands(bridge::Dispatcher& dispatcher, const Endpoints& endpoints);

}  // namespace ormalux::commands::system
