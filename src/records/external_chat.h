#pragma once
// A chat turn handed to an outside chat service: the request of
// external_chat_start (read only), the "external_chat_delta" events that
// report its progress (written only), and the error record of every outside
// service adapter.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "records/json/value.h"
#include "util/result.h"

namespace ormalux::records {

struct ExternalChatStartRequest {
    std::string turnId;
    std::string profileId;
    std::string providerId;
    std::string model;
    json::Value messages;  // required, kept exactly as received (null included)
    std::optional<uint32_t> maxTokens;
    std::optional<float> temperature;
    std::optional<std::string> system;
    std::optional<json::Value> tools;
    bool operator==(const ExternalChatStartRequest&) const = default;
};

// Why a stream ended; tagged by "kind".
namespace stop_reason {
struct EndTurn { bool operator==(const EndTurn&) const = default; };
struct MaxTokens { bool operator==(const MaxTokens&) const = default; };
struct StopSequence { bool operator==(const StopSequence&) const = default; };
struct ToolUse { bool operator==(const ToolUse&) const = default; };
struct SafetyFilter { bool operator==(const SafetyFilter&) const = default; };
struct Other {
    std::string reason;
    bool operator==(const Other&) const = default;
};
}  // namespace stop_reason
using StopReason = std::variant<stop_reason::EndTurn, stop_reason::MaxTokens, stop_reason::StopSequence,
                                stop_reason::ToolUse, stop_reason::SafetyFilter, stop_reason::Other>;

struct TokenUsage {
    std::optional<uint64_t> inputTokens;
    std::optional<uint64_t> outputTokens;
    std::optional<uint64_t> cacheReadTokens;
    std::optional<uint64_t> cacheCreationTokens;
    bool operator==(const TokenUsage&) const = default;
};

// The failure of an outside provider call; tagged by "kind", snake_case keys.
namespace adapter_error {
struct KeyInvalid {
    std::string provider_id;
    bool operator==(const KeyInvalid&) const = default;
};
struct QueryInvalid {
    std::string provider_id;
    std::string detail;
    bool operator==(const QueryInvalid&) const = default;
};
struct RateLimited {
    std::string provider_id;
    std::optional<uint64_t> retry_after_ms;
    bool operator==(const RateLimited&) const = default;
};
struct QuotaExhausted {
    std::string provider_id;
    bool operator==(const QuotaExhausted&) const = default;
};
struct Transient {
    std::string provider_id;
    uint16_t http_status = 0;
    bool operator==(const Transient&) const = default;
};
struct Network {
    std::string provider_id;
    std::string detail;
    bool operator==(const Network&) const = default;
};
struct WireFormat {
    std::string provider_id;
    std::string detail;
    bool operator==(const WireFormat&) const = default;
};
struct NotConfigured {
    std::string provider_id;
    std::string detail;
    bool operator==(const NotConfigured&) const = default;
};
}  // namespace adapter_error
using AdapterError =
    std::variant<adapter_error::KeyInvalid, adapter_error::QueryInvalid, adapter_error::RateLimited,
                 adapter_error::QuotaExhausted, adapter_error::Transient, adapter_error::Network,
                 adapter_error::WireFormat, adapter_error::NotConfigured>;

// The payload of "external_chat_delta"; tagged by "kind", snake_case keys.
namespace chat_event {
struct StreamStart {
    std::string turn_id;
    std::string provider_id;
    std::string model;
    bool operator==(const StreamStart&) const = default;
};
struct TextChunk {
    std::string turn_id;
    std::string text;
    bool operator==(const TextChunk&) const = default;
};
struct ThinkingChunk {
    std::string turn_id;
    std::string text;
    bool operator==(const ThinkingChunk&) const = default;
};
struct ToolCallStart {
    std::string turn_id;
    std::string tool_id;
    std::string name;
    bool operator==(const ToolCallStart&) const = default;
};
struct ToolCallArgsChunk {
    std::string turn_id;
    std::string tool_id;
    std::string args_chunk;
    bool operator==(const ToolCallArgsChunk&) const = default;
};
struct ToolCallEnd {
    std::string turn_id;
    std::string tool_id;
    bool operator==(const ToolCallEnd&) const = default;
};
struct Citation {
    std::string turn_id;
    std::string url;
    std::optional<std::string> title;
    uint64_t start_index = 0;
    uint64_t end_index = 0;
    bool operator==(const Citation&) const = default;
};
struct Ping {
    std::string turn_id;
    bool operator==(const Ping&) const = default;
};
struct StreamEnd {
    std::string turn_id;
    StopReason stop_reason;
    std::optional<TokenUsage> usage;
    bool operator==(const StreamEnd&) const = default;
};
struct StreamError {
    std::string turn_id;
    AdapterError error;
    bool operator==(const StreamError&) const = default;
};
}  // namespace chat_event
using ChatStreamEvent =
    std::variant<chat_event::StreamStart, chat_event::TextChunk, chat_event::ThinkingChunk,
                 chat_event::ToolCallStart, chat_event::ToolCallArgsChunk, chat_event::ToolCallEnd,
                 chat_event::Citation, chat_event::Ping, chat_event::StreamEnd, chat_event::StreamError>;

}  // namespace ormalux::records
