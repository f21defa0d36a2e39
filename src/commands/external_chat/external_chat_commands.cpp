#include "commands/external_chat/external_chat_commands.h"

#include "bridge/answer.h"
#include "bridge/dispatcher.h"
#include "records/json/args.h"
#include "services/external_chat/chat_turns.h"
#include "services/host_registries.h"

namespace ormalux::commands::external_chat {

void register_external_chat_commands(bridge::Dispatcher& d, const Endpoints& endpoints) {
    services::external_chat::ChatSettings settings;
    settings.endpoints = endpoints;
    d.add("external_chat_start", [settings](const json::Value& args, bridge::CommandContext& ctx) -> bridge::Answer {
        ORMA_ASSIGN_OR_RETURN(auto request,
                              json::arg<records::ExternalChatStartRequest>(args, "external_chat_start", "request"));
        auto started = services::external_chat::external_chat_start(ctx.keep_app(), settings, std::move(request),
                                                                    ctx.registries().outside_calls);
        return bridge::answer(started);
    });
    // The page's Stop of an external turn: the turn's call ends here too, and
    // the turn closes with its stream_error. Null whether or not it ran.
    d.add("abort_external_chat_turn", [](const json::Value& args, bridge::CommandContext& ctx) -> bridge::Answer {
        ORMA_ASSIGN_OR_RETURN(auto turn_id, json::arg<std::string>(args, "abort_external_chat_turn", "turnId"));
        ctx.registries().outside_calls.abort_turn(turn_id);
        return json::Value(nullptr);
    });
}

}  // namespace ormalux::commands::external_chat
