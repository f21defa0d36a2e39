#pragma once
// Starting an external chat turn: one stream task on the task runtime, which
// the page follows only through its "external_chat_delta" records.
#include <memory>
#include <string_view>

#include "app/app_handle.h"
#include "records/external_chat.h"
#include "services/external_chat/turn.h"
#include "util/result.h"
#include "util/running_calls.h"

namespace ormalux::services::external_chat {

using ChatStream = void (*)(AppHandle&, const ChatSettings&, records::ExternalChatStartRequest, std::stop_token);

// The chat routing table: "claude" to the Anthropic Messages stream,
// "deepseek" and "kimi" to the OpenAI-compatible one; ids compare byte for
// byte. Null for any other id.
ChatStream chat_stream_for(std::string_view provider_id);

// Starts the turn's stream task (registered in `calls` under its turn id
// while it runs, so that calls.abort_turn() stops it) and
// returns at once. An id outside the routing table starts nothing and fails
// with not_configured. `app` is held by the task until the turn closes.
Result<records::ExternalChatStartResult, records::AdapterError> external_chat_start(
    std::shared_ptr<AppHandle> app, const ChatSettings& settings, records::ExternalChatStartRequest request,
    RunningCalls& calls);

}  // namespace ormalux::services::external_chat
