#include "commands/exports/export_commands.h"

#include "bridge/dispatcher.h"
#include "commands/exports/legal_docs.h"
#include "records/json/args.h"

namespace ormalux::commands {

using bridge::Answer;
using bridge::CommandContext;

void register_exports_commands(bridge::Dispatcher& d, const Endpoints&) {
    d.add("get_legal_asset_url", [](const json::Value& args, CommandContext& ctx) -> Answer {
        ORMA_ASSIGN_OR_RETURN(std::string doc, json::arg<std::string>(args, ctx.command(), "doc"));
        ORMA_ASSIGN_OR_RETURN(std::string path, get_legal_asset_url(ctx.app(), doc));
        return path;
    });
}

}  // namespace ormalux::commands
