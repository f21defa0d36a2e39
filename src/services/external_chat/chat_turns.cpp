/*
 * Picks the stream function for a request's provider and runs it as a task, answering the caller
 * without waiting for the turn.
 */
#include "services/external_chat/chat_turns.h"

#include "services/external_chat/anthropic.h"
#include "services/external_chat/openai_compatible.h"
#include "services/external_http/provider_errors.h"
#include "util/task_runtime.h"

namespace ormalux::services::external_chat {

ChatStream chat_stream_for(std::string_view provider_id) {
    if (provider_id == "claude") return &stream_anthropic_messages;
    if (provider_id == "deepseek" || provider_id == "kimi") return &stream_openai_compatible_chat;
    return nullptr;
}

Result<records::ExternalChatStartResult, records::AdapterError> external_chat_start(
    std::shared_ptr<AppHandle> app, const ChatSettings& settings, records::ExternalChatStartRequest request,
    RunningCalls& calls) {
    ChatStream stream = chat_stream_for(request.provider_id);
    if (!stream)
        return Err{external_http::not_configured_error(
            request.provider_id, "external_chat_start: provider '" + request.provider_id + "' is not a chat provider")};
    // Copies the turn id now, because the request is moved into the task below.
    records::ExternalChatStartResult answer{request.turn_id, true};
    // Registered before the task starts, so that a shutdown that begins now
    // cannot miss it.
    std::stop_source cancel;
    // The entry and the task get the same stop source, so a stop asked for through the entry
    // reaches the token handed to `stream`.
    auto registered = std::make_shared<RunningCalls::Entry>(calls, cancel, request.turn_id);
    // The settings are captured by copy, since the task can outlive the caller's reference.
    TaskRuntime::shared().spawn(
        [app = std::move(app), settings, request = std::move(request), stream,
         registered = std::move(registered)](std::stop_token stop) mutable {
            stream(*app, settings, std::move(request), stop);
            // Ends the registration as soon as the stream returns, not when the task object is
            // destroyed.
            registered.reset();
        },
        cancel);
    return answer;
}

}  // namespace ormalux::services::external_chat
