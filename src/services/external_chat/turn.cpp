#include "services/external_chat/turn.h"

#include <cstdio>
#include <exception>

#include "audit/privacy_filter_seal.h"
#include "records/json/parse.h"
#include "records/json/record.h"
#include "services/external_http/provider_errors.h"
#include "util/clock.h"
#include "util/hash.h"

namespace ormalux::services::external_chat {

namespace eh = external_http;

namespace {

Status<std::string> emit_payload(AppHandle& app, std::string payload) {
    try {
        app.emit_json(kChatDeltaEvent, std::move(payload));
    } catch (const std::exception& e) {
        return err(e.what());
    } catch (...) {
        return err("unknown failure");
    }
    return ok_status();
}

}  // namespace

Status<std::string> emit_chat_event(AppHandle& app, const records::ChatStreamEvent& event) {
    return emit_payload(app, json::write_compact(event));
}

namespace {

// A text chunk's record of the turn up to its text's opening quote, written
// once by the record's own writer: the text is its last member, so a text
// with nothing to escape is that, the text and `"}`.
std::string text_chunk_head(const std::string& turn_id) {
    std::string empty = json::write_compact(records::ChatStreamEvent(records::chat_event::TextChunk{turn_id, ""}));
    empty.resize(empty.size() - 2);
    return empty;
}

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

// One turn's stream: the response head, the first bytes of a refused body,
// the decoder, the limits' counters, and how it ended.
class TurnStream {
public:
    TurnStream(AppHandle& app, const ChatSettings& settings, const std::string& turn_id, TurnPlan& plan)
        : app_(app),
          settings_(settings),
          turn_id_(turn_id),
          text_head_(text_chunk_head(turn_id)),
          plan_(plan),
          decoder_(settings.max_line_bytes, settings.max_event_bytes),
          content_ms_(now_ms()) {}

    // Streams the request's answer to its end; the failure that closes the
    // turn, or nothing once the provider's closing event has been emitted.
    std::optional<records::AdapterError> run(const http::Request& request) {
        auto sent = http::send(request, {.on_head = [this](const http::ResponseHead& h) { return on_head(h); },
                                         .on_body = [this](std::string_view piece) { return on_body(piece); }});
        if (finished_) return std::nullopt;
        if (!failure_) failure_ = failure_after(sent);
        return std::move(failure_);
    }

private:
    bool on_head(const http::ResponseHead& h) {
        head_ = h;
        success_ = h.status >= 200 && h.status <= 299;
        return true;
    }
    bool on_body(std::string_view piece);
    bool emit_all(const std::vector<records::ChatStreamEvent>& records, int64_t arrived_ms);
    bool emit_plain_text(std::string_view text, int64_t arrived_ms);
    bool counted(uint64_t delta_bytes);
    Status<std::string> emit(const records::ChatStreamEvent& record);
    Status<std::string> emit_text(std::string_view text);
    bool within_limits(int64_t now);
    records::AdapterError failure_after(const Result<http::Outcome, http::Error>& sent) const;
    bool fail(records::AdapterError failure) {
        failure_ = std::move(failure);
        return false;
    }

    AppHandle& app_;
    const ChatSettings& settings_;
    const std::string& turn_id_;
    const std::string text_head_;
    TurnPlan& plan_;
    std::optional<http::ResponseHead> head_;
    bool success_ = false;
    std::string error_body_;  // the first bytes of a refused response's body
    eh::SseDecoder decoder_;
    std::optional<records::AdapterError> failure_;
    bool finished_ = false;
    int64_t content_ms_;  // the last event other than a ping
    uint64_t deltas_ = 0;
};

bool TurnStream::on_body(std::string_view piece) {
    if (!success_) {
        error_body_.append(piece.substr(0, eh::kErrorBodyReadBytes - error_body_.size()));
        return error_body_.size() < eh::kErrorBodyReadBytes;
    }
    sse_decoder_push(decoder_, piece);
    // One piece carries many events: the clock is read once for all of them.
    const int64_t arrived_ms = now_ms();
    while (const eh::SseEvent* event = sse_decoder_next_event(decoder_)) {
        if (plan_.plain_text)
            if (auto text = plan_.plain_text(*event)) {
                if (!emit_plain_text(*text, arrived_ms)) return false;
                continue;
            }
        auto handled = plan_.handle(*event);
        if (!handled) return fail(handled.take_error());
        if (!emit_all(handled->events, arrived_ms)) return false;
        if (handled->finished) {
            // The rest of the body and the events still waiting are dropped.
            finished_ = true;
            return false;
        }
    }
    return within_limits(arrived_ms);
}

bool TurnStream::emit_all(const std::vector<records::ChatStreamEvent>& records, int64_t arrived_ms) {
    for (const auto& record : records) {
        if (!std::holds_alternative<records::chat_event::Ping>(record)) content_ms_ = arrived_ms;
        if (!counted(delta_bytes(record))) return false;
        auto emitted = emit(record);
        if (!emitted) return fail(eh::network_error(plan_.provider_id, "event emit failed: " + emitted.error()));
    }
    return true;
}

bool TurnStream::emit_plain_text(std::string_view text, int64_t arrived_ms) {
    content_ms_ = arrived_ms;
    if (!counted(text.size())) return false;
    auto emitted = emit_text(text);
    if (!emitted) return fail(eh::network_error(plan_.provider_id, "event emit failed: " + emitted.error()));
    return true;
}

// Adds a record's delta bytes to the turn's, failing the turn past its cap.
bool TurnStream::counted(uint64_t delta_bytes) {
    deltas_ += delta_bytes;
    if (deltas_ <= settings_.max_delta_bytes) return true;
    return fail(eh::wire_format_error(
        plan_.provider_id, "deltas longer than " + std::to_string(settings_.max_delta_bytes) + " bytes in all"));
}

// Text chunks, nearly every record of a turn, are written with no record
// writer in between.
Status<std::string> TurnStream::emit(const records::ChatStreamEvent& record) {
    const auto* chunk = std::get_if<records::chat_event::TextChunk>(&record);
    if (!chunk || chunk->turn_id != turn_id_ || !json::is_plain_text(chunk->text)) return emit_chat_event(app_, record);
    return emit_text(chunk->text);
}

// A text chunk of the turn whose text needs no escaping.
Status<std::string> TurnStream::emit_text(std::string_view text) {
    std::string payload;
    payload.reserve(text_head_.size() + text.size() + 2);
    payload.append(text_head_).append(text).append("\"}", 2);
    return emit_payload(app_, std::move(payload));
}

bool TurnStream::within_limits(int64_t now) {
    const std::string& provider = plan_.provider_id;
    if (decoder_.over_limit())
        return fail(eh::wire_format_error(
            provider, "SSE line or event longer than " + std::to_string(decoder_.max_line_bytes()) + " bytes"));
    if (now - content_ms_ > settings_.max_without_content.count())
        return fail(eh::network_error(
            provider,
            "no content for " + std::to_string(settings_.max_without_content.count() / 1000) + " s, only pings"));
    return true;
}

// Why a stream that no handler stopped ended without its closing event.
records::AdapterError TurnStream::failure_after(const Result<http::Outcome, http::Error>& sent) const {
    const std::string& provider = plan_.provider_id;
    if (!head_) return eh::network_error(provider, sent ? std::string("no response") : sent.error().message);
    if (!success_) {
        eh::ErrorResponse refused = eh::read_error_response(*head_, error_body_, sent.ok());
        return eh::map_http_status_to_adapter_error(refused.status, refused.body, refused.retry_after_ms, provider);
    }
    if (!sent) return eh::network_error(provider, "stream read failed: " + sent.error().message);
    return eh::wire_format_error(provider, plan_.closed_early_detail);
}

}  // namespace

json::Value failed_turn_payload(const std::string& turn_id, const records::AdapterError& error) {
    json::Value as_json = json::to_value(error);
    json::Object o;
    o["pipeline_stage"] = json::Value("external_chat");
    o["provider"] = json::Value(std::visit([](const auto& e) { return e.provider_id; }, error));
    o["reason"] = *as_json.find("kind");
    o["turn_id"] = json::Value(turn_id);
    return json::Value(std::move(o));
}

namespace {

// The turn ends with this last record whether or not it reaches the page.
void emit_error(AppHandle& app, const std::string& turn_id, const records::AdapterError& error) {
    (void)emit_chat_event(app, records::chat_event::StreamError{turn_id, error});
}

void seal_failure(AppHandle& app, const std::string& turn_id, const records::AdapterError& error) {
    AuditSealRequest seal;
    seal.event_type = "audit.external_chat.failed";
    const std::string provider = std::visit([](const auto& e) { return e.provider_id; }, error);
    seal.route_model_hash = sha256_hex("route:" + provider);
    seal.risk_tier = "medium";
    seal.approved = false;
    auto sealed = audit::seal_with_metadata(app.data_dir(), std::move(seal), failed_turn_payload(turn_id, error));
    if (!sealed)
        std::fprintf(stderr, "[external_chat] failed turn not sealed (non-fatal): %s\n", sealed.error().c_str());
}

}  // namespace

void close_with_error(AppHandle& app, const std::string& turn_id, records::AdapterError error) {
    emit_error(app, turn_id, error);
    seal_failure(app, turn_id, error);
}

void run_turn(AppHandle& app, const ChatSettings& settings, const std::string& turn_id, TurnPlan plan,
              std::stop_token stop) {
    http::Request request = std::move(plan.request);
    request.idle_timeout = settings.idle_timeout;
    request.cancel = stop;
    auto failure = TurnStream(app, settings, turn_id, plan).run(request);
    if (!failure) return;
    // A turn the user stopped, or the shutdown ended, did not fail.
    if (stop.stop_requested()) return emit_error(app, turn_id, *failure);
    close_with_error(app, turn_id, std::move(*failure));
}

}  // namespace ormalux::services::external_chat
