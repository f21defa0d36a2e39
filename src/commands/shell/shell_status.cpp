/*
 * Registers one command that answers a default-constructed status record as JSON text, without
 * reading its arguments, the context or the endpoints.
 */
#include "commands/shell/shell_status.h"

#include "bridge/dispatcher.h"
#include "records/local_profile.h"

namespace ormalux::commands::shell {

void register_shell_status_commands(bridge::Dispatcher& dispatcher, const Endpoints& endpoints) {
    dispatcher.add("get_shell_status", [](const json::Value&, bridge::CommandContext&) -> bridge::Answer {
        return bridge::JsonText{records::shell_status_to_json(records::ShellStatus{})};
    });
}

}  // namespace ormalux::commands::shell
