#pragma once
// How every failure an outside provider reports becomes one AdapterError: the
// status of a refused request (with its "retry-after" header and its body),
// the error object inside an OpenAI-compatible stream chunk and the "error"
// event of the Anthropic Messages stream; and the two word lists that turn a
// provider's end-of-answer word into a StopReason. Everything here is a pure
// function of its inputs and never fails.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/external_chat.h"
#include "records/json/value.h"
#include "util/http.h"

namespace ormalux::services::external_http {

using records::AdapterError;
using records::StopReason;

// A refused response as the status maps see it.
struct ErrorResponse {
    uint16_t status = 0;
    std::optional<uint64_t> retry_after_ms;
    std::string body;  // at most kErrorBodyChars characters
    bool operator==(const ErrorResponse&) const = default;
};

// Characters (Unicode scalar values) of a refused response's body that travel on.
inline constexpr size_t kErrorBodyChars = 500;
// Bytes of a refused response's body that are read at all: far more than any
// charset needs for kErrorBodyChars characters, so the cut loses nothing.
inline constexpr uint64_t kErrorBodyReadBytes = 64 * 1024;

// The refused response from its head and the body bytes read (the first
// kErrorBodyReadBytes at most); `body_read` false when reading the body failed,
// which counts as an empty body.
ErrorResponse read_error_response(const http::ResponseHead& head, std::string_view body_bytes, bool body_read);

// "retry-after" as seconds: an optional "+" and digits, white space around
// them; times 1000, saturating. Anything else gives none.
std::optional<uint64_t> parse_retry_after_ms(std::string_view header_value);

// The chat providers' status map.
AdapterError map_http_status_to_adapter_error(uint16_t status, std::string_view body,
                                              std::optional<uint64_t> retry_after_ms, std::string_view provider_id);
// The status maps of the two search services ("brave_search", "tavily_search").
AdapterError map_brave_status(uint16_t status, std::string_view body, std::optional<uint64_t> retry_after_ms);
AdapterError map_tavily_status(uint16_t status, std::string_view body, std::optional<uint64_t> retry_after_ms);

// The data of an Anthropic "error" event (provider "claude").
AdapterError map_anthropic_error_event(const json::Value& data);
// The value under "error" in an OpenAI-compatible stream chunk.
AdapterError classify_openai_error(const json::Value& error, std::string_view provider_id);

// An Anthropic "stop_reason" and an OpenAI-compatible "finish_reason".
StopReason parse_stop_reason(std::string_view text);
StopReason parse_finish_reason(std::string_view text);

// Builders of the cases the callers produce themselves.
AdapterError network_error(std::string_view provider_id, std::string detail);
AdapterError wire_format_error(std::string_view provider_id, std::string detail);
AdapterError not_configured_error(std::string_view provider_id, std::string detail);

}  // namespace ormalux::services::external_http
