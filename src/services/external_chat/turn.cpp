#include "services/external_chat/turn.h"

#include <exception>

#include "records/json/parse.h"
#include "records/json/record.h"
#include "services/external_http/provider_errors.h"
#include "util/clock.h"

namespace ormalux::services::external_chat {

namespace eh = external_http;

Status<std::string> emit_chat_event(AppHandle& app, const records::ChatStreamEvent& event) {
    try {
        app.emit_json(kChatDeltaEvent, json::write_compact(event));
    } catch (const std::exception& e) {
        return err(e.what());
    } catch (...) {
        return err("unknown failure");
    }
    return ok_status();
}

namespace {

// The bytes of text an event carries: its text, thinking or tool arguments.
uint64_t delta_bytes(const records::ChatStreamEvent& event) {
    return std::visit(
        [](const auto& e) -> uint64_t {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, records::chat_event::TextChunk> ||
                          std::is_same_v<E, records::chat_event::ThinkingChunk>)
                return e.text.size();
            else if constexpr (std::is_same_v<E, records::chat_event::ToolCallArgsChunk>)
                return e.args_chunk.size();
            else
                return 0;
        },
        event);
}

}  // namespace

void close_with_error(AppHandle& app, const std::string& turn_id, records::AdapterError error) {
    // The turn ends here whether or not this last record reaches the page.
    (void)emit_chat_event(app, records::chat_event::StreamError{turn_id, std::move(error)});
}

void run_turn(AppHandle& app, const ChatSettings& settings, const std::string& turn_id, TurnPlan plan,
              std::stop_token stop) {
    const std::string& provider = plan.provider_id;
    http::Request request = std::move(plan.request);
    request.idle_timeout = settings.idle_timeout;
    request.cancel = stop;

    std::optional<http::ResponseHead> head;
    bool success = false;
    std::string error_body;  // the first bytes of a refused response's body
    eh::SseDecoder decoder(settings.max_line_bytes, settings.max_event_bytes);
    std::optional<records::AdapterError> failure;
    bool finished = false;
    const int64_t started_ms = now_ms();
    int64_t content_ms = started_ms;  // the last event other than a ping
    uint64_t deltas = 0;

    auto on_head = [&](const http::ResponseHead& h) {
        head = h;
        success = h.status >= 200 && h.status <= 299;
        return true;
    };
    auto on_body = [&](std::string_view piece) {
        if (!success) {
            error_body.append(piece.substr(0, eh::kErrorBodyReadBytes - error_body.size()));
            return error_body.size() < eh::kErrorBodyReadBytes;
        }
        sse_decoder_push(decoder, piece);
        while (auto event = sse_decoder_next_event(decoder)) {
            auto handled = plan.handle(*event);
            if (!handled) {
                failure = handled.take_error();
                return false;
            }
            for (const auto& record : handled->events) {
                if (!std::holds_alternative<records::chat_event::Ping>(record)) content_ms = now_ms();
                deltas += delta_bytes(record);
                if (deltas > settings.max_delta_bytes) {
                    failure = eh::wire_format_error(
                        provider, "deltas longer than " + std::to_string(settings.max_delta_bytes) + " bytes in all");
                    return false;
                }
                auto emitted = emit_chat_event(app, record);
                if (!emitted) {
                    failure = eh::network_error(provider, "event emit failed: " + emitted.error());
                    return false;
                }
            }
            if (handled->finished) {
                // The rest of the body and the events still waiting are dropped.
                finished = true;
                return false;
            }
        }
        if (decoder.over_limit()) {
            failure = eh::wire_format_error(
                provider, "SSE line or event longer than " + std::to_string(decoder.max_line_bytes()) + " bytes");
            return false;
        }
        const int64_t now = now_ms();
        if (now - started_ms > settings.max_turn.count()) {
            failure = eh::network_error(provider,
                                        "turn longer than " + std::to_string(settings.max_turn.count() / 1000) + " s");
            return false;
        }
        if (now - content_ms > settings.max_without_content.count()) {
            failure = eh::network_error(
                provider,
                "no content for " + std::to_string(settings.max_without_content.count() / 1000) + " s, only pings");
            return false;
        }
        return true;
    };
    auto sent = http::send(request, {.on_head = on_head, .on_body = on_body});
    if (finished) return;
    if (!failure) {
        if (!head) {
            failure = eh::network_error(provider, sent ? std::string("no response") : sent.error().message);
        } else if (!success) {
            eh::ErrorResponse refused = eh::read_error_response(*head, error_body, sent.ok());
            failure =
                eh::map_http_status_to_adapter_error(refused.status, refused.body, refused.retry_after_ms, provider);
        } else if (!sent) {
            failure = eh::network_error(provider, "stream read failed: " + sent.error().message);
        } else {
            failure = eh::wire_format_error(provider, plan.closed_early_detail);
        }
    }
    close_with_error(app, turn_id, std::move(*failure));
}

}  // namespace ormalux::services::external_chat
