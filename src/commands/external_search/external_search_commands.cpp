/*
 * Turns one page request into one search whose result or error is the call's whole answer. The
 * search runs inside the handler, so nothing is left to emit once it returns.
 */
#include "commands/external_search/external_search_commands.h"

#include "bridge/answer.h"
#include "bridge/dispatcher.h"
#include "bridge/typed_command.h"
#include "services/external_search/search.h"
#include "services/host_registries.h"

namespace ormalux::commands::external_search {

void register_external_search_commands(bridge::Dispatcher& d, const Endpoints& endpoints) {
    // Filled once at registration and copied into the handler, which can run long after the
    // endpoints reference has ended.
    services::external_search::SearchSettings settings;
    settings.endpoints = endpoints;
    bridge::add_typed<records::ExternalSearchRequest>(
        d, "external_search", {"request"}, [settings](bridge::CommandContext& ctx, auto& request) -> bridge::Answer {
            // This is the registry the shutdown cascade closes and joins.
            auto found = services::external_search::external_search(ctx.app().data_dir(), settings, request,
                                                                    ctx.registries().outside_calls);
            return bridge::answer(found);
        });
}

}  // namespace ormalux::commands::external_search
