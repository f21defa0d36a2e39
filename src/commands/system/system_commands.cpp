#include "commands/shell/shell_commands.h"

#include "bridge/dispatcher.h"
#include "commands/shell/reveal_export.h"
#include "commands/shell/self_healing.h"
#include "commands/shell/vitals.h"
#include "platform/vitals_probe.h"
#include "records/json/args.h"
#include "records/local_profile.h"

namespace ormalux::commands::shell {

void register_shell_commands(bridge::Dispatcher& dispatcher, const Endpoints&) {
    dispatcher.add("get_system_vitals", [](const json::Value&, bridge::CommandContext&) -> bridge::Answer {
        return bridge::JsonText{system_vitals_json(vitals_from_probe(platform::run_vitals_probe()))};
    });
    dispatcher.add("run_self_healing", [](const json::Value&, bridge::CommandContext& ctx) -> bridge::Answer {
        ORMA_ASSIGN_OR_RETURN(auto report, run_self_healing(ctx.app()));
        return bridge::JsonText{json::write_compact(report)};
    });
    dispatcher.add("reveal_exported_file", [](const json::Value& args, bridge::CommandContext& ctx) -> bridge::Answer {
        ORMA_ASSIGN_OR_RETURN(auto path, json::arg<std::string>(args, ctx.command(), "path"));
        ORMA_TRY(reveal_exported_file(path));
        return nullptr;
    });
    dispatcher.add("get_shell_status", [](const json::Value&, bridge::CommandContext&) -> bridge::Answer {
        return bridge::JsonText{json::write_compact(records::ShellStatus{})};
    });
}

}  // namespace ormalux::commands::shell
