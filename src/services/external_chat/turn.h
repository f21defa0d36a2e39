#pragma once
// What both external chat streams share: their settings, the emission of
// "external_chat_delta" records, and the run of one turn (post the request,
// map a refusal, feed the event-stream body through the decoder to the
// stream's own event handler, close the turn exactly once).
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "app/endpoints.h"
#include "records/external_chat.h"
#include "services/external_http/provider_key.h"
#include "services/external_http/sse_decoder.h"
#include "util/http.h"
#include "util/result.h"

namespace ormalux::services::external_chat {

inline constexpr std::string_view kChatDeltaEvent = "external_chat_delta";

struct ChatSettings {
    Endpoints endpoints;
    // A turn whose connection moves no byte for this long is given up (a read
    // error of the turn). Providers send keep-alives far more often.
    std::chrono::milliseconds idle_timeout{std::chrono::minutes(2)};
    // A turn ends with a stream_error once its text, thinking and tool
    // argument deltas pass this many bytes in all, or once this long has
    // passed with nothing but pings (each of which would otherwise keep it
    // open). A turn whose content keeps arriving has no time limit: a slow
    // reasoning model may answer for longer than any fixed span.
    uint64_t max_delta_bytes = 64u << 20;
    std::chrono::milliseconds max_without_content{std::chrono::seconds(120)};
    // Caps of one event-stream line and of one event's data.
    size_t max_line_bytes = external_http::SseDecoder::kDefaultMaxLineBytes;
    size_t max_event_bytes = external_http::SseDecoder::kDefaultMaxEventBytes;
    // Where the secret of the profile's active key comes from.
    external_http::KeyLookup keys = external_http::manifest_key_lookup();
};

// Emits one record on "external_chat_delta" with its keys in declared order.
// Fails with the host's error text.
Status<std::string> emit_chat_event(AppHandle& app, const records::ChatStreamEvent& event);

// What one provider event (or chunk) yields.
struct Handled {
    std::vector<records::ChatStreamEvent> events;
    bool finished = false;  // the turn is over once these are emitted
};

struct TurnPlan {
    std::string provider_id;
    http::Request request;  // method, URL, headers and body; limits and cancel are the turn's
    // The wire-format detail when the body ends before the closing event.
    std::string closed_early_detail;
    // Handles one decoded event.
    std::function<Result<Handled, records::AdapterError>(const external_http::SseEvent&)> handle;
    // Where set, the text of an event that yields one text chunk and nothing
    // else, when its text goes into the record as it stands: a view into the
    // event's data, written straight into the record's payload. None for any
    // other event, which `handle` then reads.
    std::function<std::optional<std::string_view>(const external_http::SseEvent&)> plain_text;
};

// Sends the request and streams the turn to its close. Every failure closes
// the turn with one stream_error record; nothing is retried.
void run_turn(AppHandle& app, const ChatSettings& settings, const std::string& turn_id, TurnPlan plan,
              std::stop_token stop);

// Closes a failed turn: its stream_error record, and the failure sealed
// ("audit.external_chat.failed", with the provider and the error's kind in
// the seal's metadata) as a failed local answer is.
void close_with_error(AppHandle& app, const std::string& turn_id, records::AdapterError error);

// The seal's metadata payload of a failed turn.
json::Value failed_turn_payload(const std::string& turn_id, const records::AdapterError& error);

}  // namespace ormalux::services::external_chat
