#include "commands/external_search/external_search_commands.h"

#include "bridge/answer.h"
#include "bridge/dispatcher.h"
#include "records/json/args.h"
#include "services/external_search/search.h"
#include "services/host_registries.h"

namespace ormalux::commands::external_search {

void register_external_search_commands(bridge::Dispatcher& d, const Endpoints& endpoints) {
    services::external_search::SearchSettings settings;
    settings.endpoints = endpoints;
    d.add("external_search", [settings](const json::Value& args, bridge::CommandContext& ctx) -> bridge::Answer {
        ORMA_ASSIGN_OR_RETURN(auto request,
                              json::arg<records::ExternalSearchRequest>(args, "external_search", "request"));
        auto found = services::external_search::external_search(ctx.app().data_dir(), settings, request,
                                                                ctx.registries().outside_calls);
        return bridge::answer(found);
    });
}

}  // namespace ormalux::commands::external_search
