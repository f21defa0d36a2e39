#include "commands/external_chat/external_chat_commands.h"

#include "bridge/dispatcher.h"
#include "records/json/args.h"
#include "services/external_chat/chat_turns.h"

namespace ormalux::commands::external_chat {

void register_external_chat_commands(bridge::Dispatcher& d, const Endpoints& endpoints) {
    services::external_chat::ChatSettings settings;
    settings.endpoints = endpoints;
    d.add("external_chat_start", [settings](const json::Value& args, bridge::CommandContext& ctx) -> bridge::Answer {
        ORMA_ASSIGN_OR_RETURN(auto request,
                              json::arg<records::ExternalChatStartRequest>(args, "external_chat_start", "request"));
        auto started = services::external_chat::external_chat_start(ctx.keep_app(), settings, std::move(request),
                                                                    services::external_http::running_calls());
        // Written by the record's own writer: its keys in the record's order.
        if (!started) return Err{bridge::JsonText{json::write_compact(started.error())}};
        return bridge::JsonText{json::write_compact(*started)};
    });
}

}  // namespace ormalux::commands::external_chat
