#pragma once
// One chat turn against the Anthropic Messages interface (provider "claude"):
// the request body, the reading of one provider event, and the stream task
// that posts the turn and emits its "external_chat_delta" records.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "records/external_chat.h"
#include "records/json/value.h"
#include "services/external_chat/turn.h"

namespace ormalux::services::external_chat {

inline constexpr std::string_view kAnthropicProviderId = "claude";

// What one response's events have told so far.
struct AnthropicStreamState {
    std::optional<uint64_t> input_tokens;
    std::optional<uint64_t> output_tokens;
    std::optional<uint64_t> cache_read_tokens;
    std::optional<uint64_t> cache_creation_tokens;
    std::optional<records::StopReason> stop_reason;
    std::map<uint64_t, std::string> open_tool_blocks;  // content-block index -> tool id
};

// The body: keys ascending, "messages" and "tools" copied unchanged (written
// in the given key order, their objects keep the order the caller sent).
json::Value build_anthropic_messages_body(const records::ExternalChatStartRequest& request);

// One provider event: the records it yields and whether the turn is over, or
// the wire-format failure that closes it.
Result<Handled, records::AdapterError> handle_anthropic_event(std::string_view name, std::string_view data,
                                                              const std::string& turn_id, AnthropicStreamState& state);

// The shape nearly every event of a turn has, a content_block_delta whose
// members are what they should be, read straight into its record with no
// JSON tree; none for any other shape (a wrong type, a missing member, a
// repeated key, a piece of a tool nobody opened), which
// handle_anthropic_event then reads and, where it must, fails with its words.
// Where this answers, it answers as handle_anthropic_event would.
std::optional<Handled> read_anthropic_block_delta(std::string_view data, const std::string& turn_id,
                                                  const AnthropicStreamState& state);

// The text of a text delta in the layout read_anthropic_block_delta reads by
// its fixed bytes, when it holds no escape, as a view into `data`: such a
// text goes into its record as it stands. None for any other data.
std::optional<std::string_view> plain_anthropic_text_delta(std::string_view data);

// Runs the turn to its close (one stream_end or one stream_error).
void stream_anthropic_messages(AppHandle& app, const ChatSettings& settings, records::ExternalChatStartRequest request,
                               std::stop_token stop);

}  // namespace ormalux::services::external_chat
