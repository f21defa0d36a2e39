/*
 * Turns what a provider sends when it refuses or fails into one AdapterError, and its
 * end-of-answer words into a StopReason. A refused HTTP response goes through read_error_response,
 * which cuts it down to status, wait and body text, and then through a status mapper that picks
 * the error kind. An error reported inside an already accepted stream has no refusing status, so
 * it is classified by its type text instead. The functions keep no state between calls, and input
 * they don't recognise still gets a value, mostly Transient, WireFormat or Other.
 */
#include "services/external_http/provider_errors.h"

#include <algorithm>
#include <limits>

#include "util/charset.h"
#include "util/text.h"
#include "util/utf8.h"

namespace ormalux::services::external_http {

namespace ae = records::adapter_error;
namespace sr = records::stop_reason;

namespace {

// The first `n` characters of well-formed UTF-8 text.
std::string first_chars(std::string text, size_t n) {
    size_t i = 0, count = 0;
    // Counts characters but cuts at a byte offset, so a multi-byte character is never split: with
    // n = 2, "aéb" moves i from 0 to 1 to 3 and keeps "aé".
    while (i < text.size() && count < n) {
        size_t len = utf8_sequence_length(text.data() + i, text.data() + text.size());
        // A length of 0 still advances one byte; otherwise the loop would never end.
        i += len ? len : 1;
        ++count;
    }
    text.resize(i);
    return text;
}

// An empty value passes here; parse_retry_after_ms then yields none for it.
bool is_visible_header_text(std::string_view v) {
    return std::all_of(v.begin(), v.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c <= 0x7e);
    });
}

// A missing member and one of another type both read as empty text, so an error without a usable
// type ends in unknown_type.
std::string text_member(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m && m->is_string() ? m->as_string() : std::string();
}

AdapterError unknown_type(std::string_view provider_id, const std::string& type, const std::string& message) {
    return wire_format_error(provider_id, "unknown error.type='" + type + "': " + message);
}

}  // namespace

AdapterError network_error(std::string_view provider_id, std::string detail) {
    return ae::Network{std::string(provider_id), std::move(detail)};
}
AdapterError wire_format_error(std::string_view provider_id, std::string detail) {
    return ae::WireFormat{std::string(provider_id), std::move(detail)};
}
AdapterError not_configured_error(std::string_view provider_id, std::string detail) {
    return ae::NotConfigured{std::string(provider_id), std::move(detail)};
}

ErrorResponse read_error_response(const http::ResponseHead& head, std::string_view body_bytes, bool body_read) {
    ErrorResponse r;
    // Clamped before narrowing: a status of 65936 would otherwise wrap to 400 and be reported as
    // an invalid query.
    r.status = static_cast<uint16_t>(std::clamp(head.status, 0, 65535));
    if (auto value = head.header("retry-after"); value && is_visible_header_text(*value))
        r.retry_after_ms = parse_retry_after_ms(*value);
    // When the read failed, the body stays empty even if some bytes had arrived.
    if (body_read) {
        std::string text = decode_body_text(body_bytes, head.header("content-type").value_or(""));
        r.body = first_chars(std::move(text), kErrorBodyChars);
    }
    return r;
}

// Accepts whole seconds only, with an optional leading plus: "+2" gives 2000, while "-2", "1.5"
// and an HTTP date give none.
std::optional<uint64_t> parse_retry_after_ms(std::string_view header_value) {
    std::string_view s = trim_white_space(header_value);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t seconds = 0;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap silently to a short wait.
        if (seconds > (kMax - digit) / 10) return std::nullopt;
        seconds = seconds * 10 + digit;
    }
    // Seconds that fit but whose milliseconds would not are capped at the maximum instead of being
    // dropped.
    return seconds > kMax / 1000 ? kMax : seconds * 1000;
}

// Only 400 and 422 carry the body onward. Success codes have no case and would come out as
// Transient, so callers must check for them first.
AdapterError map_http_status_to_adapter_error(uint16_t status, std::string_view body,
                                              std::optional<uint64_t> retry_after_ms, std::string_view provider_id) {
    std::string id(provider_id);
    switch (status) {
        case 400:
        case 422:
            return ae::QueryInvalid{id, std::string(body)};
        case 401:
        case 403:
            return ae::KeyInvalid{id};
        case 402:
        case 529:
            return ae::QuotaExhausted{id};
        case 429:
            return ae::RateLimited{id, retry_after_ms};
        default:
            return ae::Transient{id, status};
    }
}

namespace {

// The search services read a refused status alike; each names the status
// that refuses the query itself, and why.
AdapterError map_search_status(const std::string& id, uint16_t status, std::optional<uint64_t> retry_after_ms,
                               uint16_t query_refused, std::string why) {
    // Tested ahead of the switch, so each service's own code wins; the other's falls to Transient,
    // as 422 does for map_brave_status.
    if (status == query_refused) return ae::QueryInvalid{id, std::move(why)};
    switch (status) {
        case 401:
        case 403:
            return ae::KeyInvalid{id};
        case 402:
            return ae::QuotaExhausted{id};
        case 429:
            return ae::RateLimited{id, retry_after_ms};
        default:
            return ae::Transient{id, status};
    }
}

}  // namespace

AdapterError map_brave_status(uint16_t status, std::string_view, std::optional<uint64_t> retry_after_ms) {
    return map_search_status("brave_search", status, retry_after_ms, 413, "query exceeds /llm/context limits");
}

AdapterError map_tavily_status(uint16_t status, std::string_view body, std::optional<uint64_t> retry_after_ms) {
    return map_search_status("tavily_search", status, retry_after_ms, 422,
                             body.empty() ? std::string("invalid query parameters") : std::string(body));
}

AdapterError map_anthropic_error_event(const json::Value& data) {
    const std::string id = "claude";
    const json::Value* error = data.find("error");
    if (!error) return wire_format_error(id, "error event missing .error");
    std::string type = text_member(*error, "type");
    std::string message = text_member(*error, "message");
    // Transient needs a status and none is read from the event, so 500 is supplied.
    if (type == "api_error") return ae::Transient{id, 500};
    if (type == "authentication_error" || type == "permission_error") return ae::KeyInvalid{id};
    if (type == "rate_limit_error") return ae::RateLimited{id, std::nullopt};
    // Same kind as HTTP 529 in map_http_status_to_adapter_error.
    if (type == "overloaded_error") return ae::QuotaExhausted{id};
    if (type == "invalid_request_error") return ae::QueryInvalid{id, std::move(message)};
    return unknown_type(id, type, message);
}

// Takes the error object itself, whereas map_anthropic_error_event takes the data around it.
AdapterError classify_openai_error(const json::Value& error, std::string_view provider_id) {
    std::string id(provider_id);
    std::string type = text_member(error, "type");
    std::string message = text_member(error, "message");
    if (type == "server_error") return ae::Transient{id, 500};
    if (type == "invalid_api_key" || type == "authentication_error") return ae::KeyInvalid{id};
    if (type == "insufficient_quota") return ae::QuotaExhausted{id};
    if (type == "rate_limit_exceeded") return ae::RateLimited{id, std::nullopt};
    if (type == "invalid_request_error") return ae::QueryInvalid{id, std::move(message)};
    return unknown_type(id, type, message);
}

StopReason parse_stop_reason(std::string_view text) {
    if (text == "end_turn") return sr::EndTurn{};
    if (text == "max_tokens") return sr::MaxTokens{};
    if (text == "stop_sequence") return sr::StopSequence{};
    if (text == "tool_use") return sr::ToolUse{};
    return sr::Other{std::string(text)};
}

// A separate vocabulary from parse_stop_reason: "stop" is EndTurn here but Other there. Matching
// is exact, and unknown text is kept verbatim.
StopReason parse_finish_reason(std::string_view text) {
    if (text == "stop") return sr::EndTurn{};
    if (text == "length") return sr::MaxTokens{};
    if (text == "tool_calls" || text == "function_call") return sr::ToolUse{};
    if (text == "content_filter") return sr::SafetyFilter{};
    return sr::Other{std::string(text)};
}

}  // namespace ormalux::services::external_http
