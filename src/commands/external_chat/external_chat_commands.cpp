#include "commands/external_chat/external_chat_commands.h"

#include "bridge/answer.h"
#include "bridge/dispatcher.h"
#include "bridge/typed_command.h"
#include "services/external_chat/chat_turns.h"
#include "services/host_registries.h"

namespace ormalux::commands::external_chat {

void register_external_chat_commands(bridge::Dispatcher& d, const Endpoints& endpoints) {
    services::external_chat::ChatSettings settings;
    settings.endpoints = endpoints;
    bridge::add_typed<records::ExternalChatStartRequest>(
        d, "external_chat_start", {"request"},
        [settings](bridge::CommandContext& ctx, auto& request) -> bridge::Answer {
            auto started = services::external_chat::external_chat_start(ctx.keep_app(), settings, std::move(request),
                                                                        ctx.registries().outside_calls);
            return bridge::answer(started);
        });
    // The page's Stop of an external turn: the turn's call ends here too, and
    // the turn closes with its stream_error. Null whether or not it ran.
    bridge::add_typed<std::string>(d, "abort_external_chat_turn", {"turnId"},
                                   [](bridge::CommandContext& ctx, auto& turn_id) -> bridge::Answer {
                                       ctx.registries().outside_calls.abort_turn(turn_id);
                                       return json::Value(nullptr);
                                   });
}

}  // namespace ormalux::commands::external_chat
