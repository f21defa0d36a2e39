/*
 * Describes one streamed chat turn as data: a start request comes in, a short answer goes back,
 * and progress follows as variants tagged by "kind". The turn id links the request, the answer and
 * every event. StreamEnd holds a stop reason and StreamError an adapter error, so those variants
 * are defined before the events that contain them. Each variant is built in three steps: its cases
 * in a nested namespace, the alias outside, then the namespace again for the tables. Tags and
 * cases are matched by position, so both lists must change together.
 */
#pragma once
// A chat turn handed to an outside chat service: the request of
// external_chat_start (read only), the "external_chat_delta" events that
// report its progress (written only), and the error record of every outside
// service adapter.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "records/json/record.h"
#include "records/json/value.h"

namespace ormalux::records {

struct ExternalChatStartRequest {
    std::string turn_id;
    std::string profile_id;
    std::string provider_id;
    std::string model;
    // Nothing about its shape is checked by the type, so code that uses it must first test that it
    // holds what it expects.
    json::Value messages;  // required, kept exactly as received (null included)
    // None means that the request set no limit; 0 is a value that was really sent.
    std::optional<uint32_t> max_tokens;
    // Test for presence, not for a non-zero number: 0.0 is a given temperature and differs from
    // none.
    std::optional<float> temperature;
    std::optional<std::string> system;
    // Unlike messages, a null here reads as no value, so {"tools":null} and a missing key give
    // equal requests.
    std::optional<json::Value> tools;
    bool operator==(const ExternalChatStartRequest&) const = default;
};
constexpr auto json_record(json::tag<ExternalChatStartRequest>) {
    using R = ExternalChatStartRequest;
    return json::record<R>("ExternalChatStartRequest", json::required("turnId", &R::turn_id),
                           json::required("profileId", &R::profile_id), json::required("providerId", &R::provider_id),
                           json::required("model", &R::model), json::required("messages", &R::messages),
                           json::optional("maxTokens", &R::max_tokens), json::optional("temperature", &R::temperature),
                           json::optional("system", &R::system), json::optional("tools", &R::tools));
}

// The answer of external_chat_start: the turn was started.
struct ExternalChatStartResult {
    std::string turn_id;
    // True from the start, so a caller that started the turn has only turn_id to fill in. There is
    // no member for a reason should it be false.
    bool accepted = true;
    bool operator==(const ExternalChatStartResult&) const = default;
};
constexpr auto json_record(json::tag<ExternalChatStartResult>) {
    using R = ExternalChatStartResult;
    return json::record<R>("ExternalChatStartResult", json::required("turnId", &R::turn_id),
                           json::required("accepted", &R::accepted));
}

// Why a stream ended; tagged by "kind".
namespace stop_reason {
// The cases without data are still types of their own, because the alternative held by the variant
// is the whole message. Each needs its comparison: std::variant can be compared only if all its
// alternatives can.
struct EndTurn {
    bool operator==(const EndTurn&) const = default;
};
struct MaxTokens {
    bool operator==(const MaxTokens&) const = default;
};
struct StopSequence {
    bool operator==(const StopSequence&) const = default;
};
struct ToolUse {
    bool operator==(const ToolUse&) const = default;
};
struct SafetyFilter {
    bool operator==(const SafetyFilter&) const = default;
};
// The one case with data: the text says what the five fixed cases cannot, as in
// {"kind":"other","reason":"paused"}.
struct Other {
    std::string reason;
    bool operator==(const Other&) const = default;
};
}  // namespace stop_reason
using StopReason = std::variant<stop_reason::EndTurn, stop_reason::MaxTokens, stop_reason::StopSequence,
                                stop_reason::ToolUse, stop_reason::SafetyFilter, stop_reason::Other>;
namespace stop_reason {
// A table without keys, so the tag is all that is written: {"kind":"end_turn"}.
constexpr auto json_record(json::tag<EndTurn>) { return json::record<EndTurn>("EndTurn"); }
constexpr auto json_record(json::tag<MaxTokens>) { return json::record<MaxTokens>("MaxTokens"); }
constexpr auto json_record(json::tag<StopSequence>) { return json::record<StopSequence>("StopSequence"); }
constexpr auto json_record(json::tag<ToolUse>) { return json::record<ToolUse>("ToolUse"); }
constexpr auto json_record(json::tag<SafetyFilter>) { return json::record<SafetyFilter>("SafetyFilter"); }
constexpr auto json_record(json::tag<Other>) {
    return json::record<Other>("Other", json::required("reason", &Other::reason));
}
// Found by lookup in the namespace of the cases.
constexpr auto json_union(json::tag<StopReason>) {
    // The words follow the order of the alternatives in StopReason: index 1, MaxTokens, gets
    // "max_tokens". Two swapped words would compile and mislabel both cases. StopReason is only an
    // alias of a std::variant, so lookup goes to the namespace of its cases and would not find
    // this function next to the alias.
    return json::internally_tagged<StopReason>("StopReason", "kind", "end_turn", "max_tokens", "stop_sequence",
                                               "tool_use", "safety_filter", "other");
}
}  // namespace stop_reason

// Each count is optional by itself, so a count that is not known stays apart from a count of 0.
// Code that adds them up has to decide what none means.
struct TokenUsage {
    std::optional<uint64_t> input_tokens;
    std::optional<uint64_t> output_tokens;
    std::optional<uint64_t> cache_read_tokens;
    std::optional<uint64_t> cache_creation_tokens;
    bool operator==(const TokenUsage&) const = default;
};
constexpr auto json_record(json::tag<TokenUsage>) {
    using R = TokenUsage;
    // These keys are camelCase although the event around them uses snake_case: a StreamEnd has
    // "turn_id" outside and "inputTokens" inside its "usage". Counts without value are written as
    // null.
    return json::record<R>("TokenUsage", json::optional("inputTokens", &R::input_tokens),
                           json::optional("outputTokens", &R::output_tokens),
                           json::optional("cacheReadTokens", &R::cache_read_tokens),
                           json::optional("cacheCreationTokens", &R::cache_creation_tokens));
}

// The failure of an outside provider call; tagged by "kind", snake_case keys.
namespace adapter_error {
// Names the provider and carries nothing of the key itself.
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
    // In milliseconds, so a wait of 30 seconds is held as 30000. None says that no wait is known,
    // which is not the same as 0.
    std::optional<uint64_t> retry_after_ms;
    bool operator==(const RateLimited&) const = default;
};
// Has no waiting time, unlike RateLimited, so a reader gets no hint here of when to try again.
struct QuotaExhausted {
    std::string provider_id;
    bool operator==(const QuotaExhausted&) const = default;
};
struct Transient {
    std::string provider_id;
    // HTTP status codes have three digits and fit easily, 503 for example. 0 is not one of them
    // and shows that the member was not set.
    uint16_t http_status = 0;
    bool operator==(const Transient&) const = default;
};
// Carries a text where Transient carries a status, so a failure without any HTTP reply can be told
// without inventing a number.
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
using AdapterError = std::variant<adapter_error::KeyInvalid, adapter_error::QueryInvalid, adapter_error::RateLimited,
                                  adapter_error::QuotaExhausted, adapter_error::Transient, adapter_error::Network,
                                  adapter_error::WireFormat, adapter_error::NotConfigured>;
namespace adapter_error {
// Shared table for cases whose one key is the provider. It takes the member from R, so it compiles
// for any case with a provider_id, but further members of R would be silently left out. The return
// type is deduced, so it must be defined above its users.
template <class R>
constexpr auto provider_only(std::string_view name) {
    return json::record<R>(name, json::required("provider_id", &R::provider_id));
}
// The same for cases with a provider and a detail text; a case that gains a third member needs its
// own table.
template <class R>
constexpr auto provider_and_detail(std::string_view name) {
    return json::record<R>(name, json::required("provider_id", &R::provider_id), json::required("detail", &R::detail));
}
constexpr auto json_record(json::tag<KeyInvalid>) { return provider_only<KeyInvalid>("KeyInvalid"); }
constexpr auto json_record(json::tag<QueryInvalid>) { return provider_and_detail<QueryInvalid>("QueryInvalid"); }
constexpr auto json_record(json::tag<RateLimited>) {
    return json::record<RateLimited>("RateLimited", json::required("provider_id", &RateLimited::provider_id),
                                     json::optional("retry_after_ms", &RateLimited::retry_after_ms));
}
constexpr auto json_record(json::tag<QuotaExhausted>) { return provider_only<QuotaExhausted>("QuotaExhausted"); }
constexpr auto json_record(json::tag<Transient>) {
    return json::record<Transient>("Transient", json::required("provider_id", &Transient::provider_id),
                                   json::required("http_status", &Transient::http_status));
}
constexpr auto json_record(json::tag<Network>) { return provider_and_detail<Network>("Network"); }
constexpr auto json_record(json::tag<WireFormat>) { return provider_and_detail<WireFormat>("WireFormat"); }
constexpr auto json_record(json::tag<NotConfigured>) { return provider_and_detail<NotConfigured>("NotConfigured"); }
// Found by lookup in the namespace of the cases.
constexpr auto json_union(json::tag<AdapterError>) {
    // Eight words for eight alternatives, in the order of AdapterError: index 2, RateLimited,
    // becomes {"kind":"rate_limited","provider_id":"p","retry_after_ms":30000}. A new case has to
    // be added at the same place in both lists.
    return json::internally_tagged<AdapterError>("AdapterError", "kind", "key_invalid", "query_invalid", "rate_limited",
                                                 "quota_exhausted", "transient", "network", "wire_format",
                                                 "not_configured");
}
}  // namespace adapter_error

// The payload of "external_chat_delta"; tagged by "kind", snake_case keys.
namespace chat_event {
// The one event that names the model. Later events repeat only the turn id, so a listener that
// needs the model must keep it from here.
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
// Has the same members as TextChunk; the type, and through it the tag, is what keeps the two kinds
// of text apart.
struct ThinkingChunk {
    std::string turn_id;
    std::string text;
    bool operator==(const ThinkingChunk&) const = default;
};
// tool_id is repeated in ToolCallArgsChunk and ToolCallEnd, so the pieces of several calls in one
// turn can be sorted to their call. The name is given here alone.
struct ToolCallStart {
    std::string turn_id;
    std::string tool_id;
    std::string name;
    bool operator==(const ToolCallStart&) const = default;
};
struct ToolCallArgsChunk {
    std::string turn_id;
    std::string tool_id;
    // A text and not a json::Value, because a piece cut off midway, such as {"city":"Pa, is not
    // valid JSON by itself. The pieces have to be joined before they are parsed.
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
    // The type does not keep start_index at or below end_index; whoever fills the pair has to see
    // to that.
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
    // A default-made variant holds its first alternative, so an event on which this was not set
    // reports "end_turn".
    StopReason stop_reason;
    // None is written as "usage":null, which differs from a usage object whose four counts are
    // null.
    std::optional<TokenUsage> usage;
    bool operator==(const StreamEnd&) const = default;
};
struct StreamError {
    std::string turn_id;
    // Must be set by the sender: left alone, it holds the first alternative, KeyInvalid with an
    // empty provider id, and would report a wrong cause.
    AdapterError error;
    bool operator==(const StreamError&) const = default;
};
}  // namespace chat_event
using ChatStreamEvent =
    std::variant<chat_event::StreamStart, chat_event::TextChunk, chat_event::ThinkingChunk, chat_event::ToolCallStart,
                 chat_event::ToolCallArgsChunk, chat_event::ToolCallEnd, chat_event::Citation, chat_event::Ping,
                 chat_event::StreamEnd, chat_event::StreamError>;
namespace chat_event {
// Shared table for the two text events; the caller passes the name, since the members are alike
// and the types differ.
template <class R>
constexpr auto turn_and_text(std::string_view name) {
    return json::record<R>(name, json::required("turn_id", &R::turn_id), json::required("text", &R::text));
}
constexpr auto json_record(json::tag<StreamStart>) {
    return json::record<StreamStart>("StreamStart", json::required("turn_id", &StreamStart::turn_id),
                                     json::required("provider_id", &StreamStart::provider_id),
                                     json::required("model", &StreamStart::model));
}
constexpr auto json_record(json::tag<TextChunk>) { return turn_and_text<TextChunk>("TextChunk"); }
constexpr auto json_record(json::tag<ThinkingChunk>) { return turn_and_text<ThinkingChunk>("ThinkingChunk"); }
constexpr auto json_record(json::tag<ToolCallStart>) {
    return json::record<ToolCallStart>("ToolCallStart", json::required("turn_id", &ToolCallStart::turn_id),
                                       json::required("tool_id", &ToolCallStart::tool_id),
                                       json::required("name", &ToolCallStart::name));
}
constexpr auto json_record(json::tag<ToolCallArgsChunk>) {
    using R = ToolCallArgsChunk;
    return json::record<R>("ToolCallArgsChunk", json::required("turn_id", &R::turn_id),
                           json::required("tool_id", &R::tool_id), json::required("args_chunk", &R::args_chunk));
}
constexpr auto json_record(json::tag<ToolCallEnd>) {
    return json::record<ToolCallEnd>("ToolCallEnd", json::required("turn_id", &ToolCallEnd::turn_id),
                                     json::required("tool_id", &ToolCallEnd::tool_id));
}
constexpr auto json_record(json::tag<Citation>) {
    using R = Citation;
    // "title" is written as null when the source has none, so the key is present either way.
    return json::record<R>("Citation", json::required("turn_id", &R::turn_id), json::required("url", &R::url),
                           json::optional("title", &R::title), json::required("start_index", &R::start_index),
                           json::required("end_index", &R::end_index));
}
constexpr auto json_record(json::tag<Ping>) {
    return json::record<Ping>("Ping", json::required("turn_id", &Ping::turn_id));
}
constexpr auto json_record(json::tag<StreamEnd>) {
    // The reason is an object with its own tag, not a bare word:
    // {"kind":"stream_end","turn_id":"t1","stop_reason":{"kind":"tool_use"},"usage":null}.
    return json::record<StreamEnd>("StreamEnd", json::required("turn_id", &StreamEnd::turn_id),
                                   json::required("stop_reason", &StreamEnd::stop_reason),
                                   json::optional("usage", &StreamEnd::usage));
}
constexpr auto json_record(json::tag<StreamError>) {
    // The error keeps its tag one level down, so the two "kind" keys do not clash: the outer one
    // is "stream_error", the inner one for example "network".
    return json::record<StreamError>("StreamError", json::required("turn_id", &StreamError::turn_id),
                                     json::required("error", &StreamError::error));
}
// Found by lookup in the namespace of the cases.
constexpr auto json_union(json::tag<ChatStreamEvent>) {
    // Ten words in the order of ChatStreamEvent; index 4, ToolCallArgsChunk, is
    // "tool_call_args_chunk". Listeners choose by these words, so changing one changes the
    // protocol even though the C++ types stay the same.
    return json::internally_tagged<ChatStreamEvent>("ChatStreamEvent", "kind", "stream_start", "text_chunk",
                                                    "thinking_chunk", "tool_call_start", "tool_call_args_chunk",
                                                    "tool_call_end", "citation", "ping", "stream_end", "stream_error");
}
}  // namespace chat_event

}  // namespace ormalux::records
