#pragma once
// One chat turn against an OpenAI-compatible chat completions interface
// (providers "deepseek" and "kimi"): the request body, the reading of one
// data chunk, and the stream task that posts the turn and emits its
// "external_chat_delta" records.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "records/external_chat.h"
#include "records/json/value.h"
#include "services/external_chat/turn.h"

namespace ormalux::services::external_chat {

// What one response's chunks have told so far.
struct OpenAiStreamState {
    bool stream_started = false;
    std::optional<uint64_t> prompt_tokens;
    std::optional<uint64_t> completion_tokens;
    std::optional<records::StopReason> stop_reason;
    std::map<uint64_t, std::string> open_tool_calls;  // tool-call index -> tool id
};

// The API root of a provider id ("deepseek", "kimi"), or none.
std::optional<std::string> openai_compatible_root(const Endpoints& endpoints, std::string_view provider_id);

// The body: keys ascending; the system text becomes the first message, and
// "messages" and "tools" are otherwise copied unchanged (written in the given
// key order, their objects keep the order the caller sent). When
// `messages` is not an array and a system text is given, the body holds the
// system message alone and a warning line goes to standard error.
json::Value build_openai_chat_body(const records::ExternalChatStartRequest& request);

// The chunk nearly every turn is made of, text or reasoning deltas after the
// first chunk, read straight into its record with no JSON tree; none for any
// other chunk (the first, an error, usage, tool calls, a finish reason, a
// member of the wrong type), which handle_openai_chunk then reads. Where
// this answers, it answers as handle_openai_chunk would.
std::optional<Handled> read_openai_delta_chunk(std::string_view data, const std::string& turn_id,
                                               const OpenAiStreamState& state);

// One chunk's data: the records it yields and whether the turn is over, or
// the wire-format failure that closes it.
Result<Handled, records::AdapterError> handle_openai_chunk(std::string_view data, const std::string& turn_id,
                                                           std::string_view provider_id, OpenAiStreamState& state);

// Runs the turn to its close (one stream_end or one stream_error).
void stream_openai_compatible_chat(AppHandle& app, const ChatSettings& settings,
                                   records::ExternalChatStartRequest request, std::stop_token stop);

}  // namespace ormalux::services::external_chat
