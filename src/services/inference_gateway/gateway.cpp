/*
 * Runs one streamed inference call against a runtime on a loopback address and turns its reply
 * into items for a sink. The run builds the endpoint, refuses a non-loopback address, posts the
 * JSON body, then feeds each received piece to a line buffer and parses every full line into a
 * token, a closing item or nothing. HTTP handlers and the code after the send share one ended
 * flag, which keeps a second closing item from being sent. The error helpers turn a failure into
 * its code, stage and message.
 */
#include "services/inference_gateway/gateway.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstring>

#include "records/json/parse.h"
#include "records/json/writer.h"
#include "services/ai_runtime/api_paths.h"
#include "services/inference_gateway/stage_marks.h"
#include "util/http.h"
#include "util/text.h"
#include "util/utf8.h"

namespace ormalux::services::inference_gateway {
namespace {

using records::InferenceProtocol;
using records::InferenceRole;

GatewayError invalid(std::string text) { return {GatewayError::Case::invalid_response, std::move(text)}; }

const char* role_word(InferenceRole r) {
    switch (r) {
        case InferenceRole::system:
            return "system";
        case InferenceRole::user:
            return "user";
        case InferenceRole::assistant:
            return "assistant";
    }
    return "user";
}

// Takes the host by value so that it can be lower-cased in place; only ASCII letters change,
// whatever the locale.
bool is_loopback_host(std::string host) {
    for (char& c : host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    if (host == "localhost") return true;
    // libcurl hands back an IPv6 host with its brackets, so the comparison includes them.
    if (host == "[::1]") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    return false;
}

}  // namespace

std::string_view gateway_error_code(const GatewayError& e) {
    switch (e.kind) {
        case GatewayError::Case::route_blocked:
            return "route_blocked";
        case GatewayError::Case::unreachable:
            return "unreachable";
        case GatewayError::Case::http_status:
            return "http_status";
        case GatewayError::Case::invalid_response:
            return "invalid_response";
        case GatewayError::Case::aborted:
            return "aborted";
        case GatewayError::Case::timeout:
            return "timeout";
    }
    return "invalid_response";
}

// invalid_response and timeout share the stage "stream", so only the code tells them apart.
// GatewayStream itself makes neither route_blocked nor timeout.
std::string_view gateway_error_stage(const GatewayError& e) {
    switch (e.kind) {
        case GatewayError::Case::route_blocked:
            return "route";
        case GatewayError::Case::unreachable:
            return "connect";
        case GatewayError::Case::http_status:
            return "request";
        case GatewayError::Case::invalid_response:
            return "stream";
        case GatewayError::Case::aborted:
            return "abort";
        case GatewayError::Case::timeout:
            return "stream";
    }
    return "stream";
}

std::string gateway_error_message(const GatewayError& e) {
    switch (e.kind) {
        case GatewayError::Case::http_status:
            return "HTTP " + std::to_string(e.status);
        case GatewayError::Case::aborted:
            return "user_requested";
        case GatewayError::Case::timeout:
            return "timeout";
        // Only these remaining kinds carry their own text; the three above give fixed words and
        // ignore e.text.
        default:
            return e.text;
    }
}

std::string gateway_endpoint(const GatewayRequest& request, const Endpoints& endpoints) {
    std::string base = request.base_url ? *request.base_url : endpoints.runtime;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + (request.protocol == InferenceProtocol::generate ? ai_runtime::kGeneratePath : ai_runtime::kChatPath);
}

// Returns nothing when the URL may be used, otherwise the reason for refusing it. The checks run
// in order: readable URL, then scheme, then host.
std::optional<std::string> loopback_url_refusal(std::string_view url) {
    CURLU* u = curl_url();
    if (!u) return "cannot parse the runtime address";
    std::string text(url);
    std::optional<std::string> refusal;
    // Both start as null because an early refusal leaves one or both unset, and curl_free accepts
    // null.
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        refusal = "runtime address is not a valid URL: " + text;
    } else if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
               (std::strcmp(scheme, "http") != 0 && std::strcmp(scheme, "https") != 0)) {
        refusal = "runtime address must use http or https: " + text;
    } else if (curl_url_get(u, CURLUPART_HOST, &host, 0) != CURLUE_OK || !is_loopback_host(host)) {
        refusal = "runtime address must name a loopback host: " + text;
    }
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(u);
    return refusal;
}

std::string build_gateway_request_body(const GatewayRequest& r) {
    // An unset option is left out instead of being sent as a default; with none set, "options" is
    // still sent as an empty object.
    json::Object options;
    if (r.num_predict) options["num_predict"] = json::Value(static_cast<uint64_t>(*r.num_predict));
    if (r.stop) {
        json::Array stop;
        for (const auto& s : *r.stop) stop.emplace_back(s);
        options["stop"] = json::Value(std::move(stop));
    }
    if (r.temperature) options["temperature"] = json::Value(static_cast<double>(*r.temperature));
    if (r.top_p) options["top_p"] = json::Value(static_cast<double>(*r.top_p));

    json::Object body;
    body["model"] = json::Value(r.model);
    body["options"] = json::Value(std::move(options));
    // The reply parser expects one JSON object per line, which depends on this being true.
    body["stream"] = json::Value(true);
    if (r.protocol == InferenceProtocol::chat) {
        json::Array messages;
        for (const auto& m : r.messages) {
            json::Object o;
            o["content"] = json::Value(m.content);
            o["role"] = json::Value(role_word(m.role));
            messages.emplace_back(std::move(o));
        }
        body["messages"] = json::Value(std::move(messages));
    } else {
        // The generate protocol has no message list: the last message becomes the prompt and the
        // first system message goes beside it. With system S, user A and user B, the body carries
        // prompt B and system S, and A is not sent.
        body["prompt"] = json::Value(r.messages.empty() ? std::string() : r.messages.back().content);
        for (const auto& m : r.messages) {
            if (m.role == InferenceRole::system) {
                body["system"] = json::Value(m.content);
                break;
            }
        }
    }
    return json::write_compact(json::Value(std::move(body)));
}

void LineBuffer::append(std::string_view piece) {
    // Consumed bytes are erased only once they make up at least half of the data, which saves
    // moving the tail after every line. scanned_ counts from start_, so it stays right after the
    // erase.
    if (start_ > 0 && start_ >= data_.size() / 2) {
        data_.erase(0, start_);
        start_ = 0;
    }
    data_.append(piece);
}

std::optional<std::string> LineBuffer::take_line() {
    const char* begin = data_.data() + start_;
    size_t avail = data_.size() - start_;
    // The search resumes where the last one stopped. After "cd" arrives without a line break,
    // scanned_ is 2; when "e\n" follows, only those two bytes are searched and the line is "cde".
    const void* nl = scanned_ < avail ? std::memchr(begin + scanned_, '\n', avail - scanned_) : nullptr;
    if (!nl) {
        scanned_ = avail;
        return std::nullopt;
    }
    size_t len = static_cast<const char*>(nl) - begin;
    std::string_view line(begin, len);
    // len still counts the carriage return, so "a\r\n" yields "a" while start_ moves on by 3.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The line is copied out here because the view points into data_, which may be cleared below.
    std::string out = is_valid_utf8(line) ? std::string(line) : utf8_lossy(line);
    start_ += len + 1;
    scanned_ = 0;
    if (start_ == data_.size()) {
        data_.clear();
        start_ = 0;
    }
    return out;
}

std::string LineBuffer::take_rest() {
    std::string rest = data_.substr(start_);
    data_.clear();
    start_ = scanned_ = 0;
    return rest;
}

// An empty result means the line carries nothing to pass on and the stream continues. Text that
// isn't JSON gives an error item, which ends the run, while valid JSON that isn't an object is
// skipped.
StreamChunk parse_stream_chunk(std::string_view line, bool generate) {
    if (trim_white_space(line).empty()) return std::nullopt;
    auto parsed = json::parse(line);
    if (!parsed) return StreamChunk(std::in_place, invalid("json parse: " + parsed.error()));
    const json::Value& v = parsed.value();
    if (!v.is_object()) return std::nullopt;
    // Tested before the text, so a line marked done gives GatewayDone even when it also holds
    // text.
    if (const json::Value* done = v.find("done"); done && done->is_bool() && done->as_bool()) {
        uint32_t total = 0;
        // A missing count, or one that isn't an unsigned integer, leaves the total at 0 and the
        // run still closes normally.
        if (const json::Value* n = v.find("eval_count"); n && n->kind() == json::Value::Kind::U64)
            total = static_cast<uint32_t>(n->as_u64());
        return StreamChunk(std::in_place, GatewayDone{total});
    }
    const json::Value* text = nullptr;
    if (generate) {
        text = v.find("response");
    } else if (const json::Value* message = v.find("message")) {
        text = message->find("content");
    }
    if (!text || !text->is_string() || text->as_string().empty()) return std::nullopt;
    return StreamChunk(std::in_place, GatewayToken{text->as_string()});
}

namespace {

// One call to the runtime: the reply's lines become items for the sink, until
// the closing item is sent or the receiver has gone.
class GatewayStream {
public:
    // Serves a single run, since the buffer and the ended flag are never reset. The sink is held
    // by reference and must outlive the object.
    GatewayStream(const GatewaySink& sink, bool generate, std::stop_token cancel)
        : sink_(sink), generate_(generate), cancel_(std::move(cancel)) {}

    void run(const GatewayRequest& request, const Endpoints& endpoints) {
        const std::string url = gateway_endpoint(request, endpoints);
        // Comes before the request is built, so no prompt leaves for an address that isn't
        // loopback.
        if (auto refusal = loopback_url_refusal(url)) return finish(invalid(*refusal));
        if (cancel_.stop_requested()) return finish(GatewayError{GatewayError::Case::aborted});

        http::Request req;
        req.method = "POST";
        req.url = url;
        req.headers = {{"Content-Type", "application/json"}};
        req.body = build_gateway_request_body(request);
        req.connect_timeout = std::chrono::seconds(2);
        req.cancel = cancel_;

        http::Handlers handlers;
        handlers.on_head = [this](const http::ResponseHead& head) { return on_head(head); };
        handlers.on_body = [this](std::string_view piece) { return on_body(piece); };
        auto outcome = http::send(req, handlers);
        // A handler that ended the run has already sent the closing item or found the receiver
        // gone, so the outcome of the send must not be reported on top.
        if (ended_) return;
        if (!outcome)
            send_failed(outcome.error());
        else
            reply_ended();
    }

private:
    void finish(GatewayItem item) {
        sink_(std::move(item));
        ended_ = true;
    }

    // Any status outside 200 to 299 closes the run here, and the body of such a reply is never
    // parsed as stream lines.
    bool on_head(const http::ResponseHead& head) {
        if (head.status < 200 || head.status > 299) {
            finish(GatewayError{GatewayError::Case::http_status, {}, static_cast<uint16_t>(head.status)});
            return false;
        }
        return true;
    }

    bool on_body(std::string_view piece) {
        if (stage_marks_on.load(std::memory_order_relaxed)) current_stage_marks.read_ms = stage_clock_ms();
        if (cancel_.stop_requested()) {
            finish(GatewayError{GatewayError::Case::aborted});
            return false;
        }
        // Checked before the append, so a reply that never breaks its line ends as
        // invalid_response instead of growing the buffer without bound.
        if (buffer_.size() + piece.size() > kMaxLineBufferBytes) {
            finish(invalid("buffer overflow"));
            return false;
        }
        buffer_.append(piece);
        while (auto line = buffer_.take_line()) {
            // A cancel ends the run at once, also between lines that came in
            // one read: nothing reaches the page after it.
            if (cancel_.stop_requested()) {
                finish(GatewayError{GatewayError::Case::aborted});
                return false;
            }
            StreamChunk chunk = parse_stream_chunk(*line, generate_);
            if (!chunk) continue;
            if (auto* token = std::get_if<GatewayToken>(&*chunk)) {
                // A false return means that the receiver has gone: the run ends without a closing
                // item, as nobody is left to take it.
                if (!sink_(std::move(*token))) {
                    ended_ = true;
                    return false;
                }
                continue;
            }
            // Only a done or error item gets this far, and either one closes the run; lines still
            // in the buffer are dropped.
            std::visit([&](auto& item) { finish(std::move(item)); }, *chunk);
            return false;
        }
        return true;
    }

    void send_failed(const http::Error& e) {
        if (e.kind == http::ErrorKind::Cancelled)
            finish(GatewayError{GatewayError::Case::aborted});
        else if (!e.got_response && http::is_unreachable(e.kind))
            finish(GatewayError{GatewayError::Case::unreachable, e.message});
        else
            finish(invalid(e.message));
    }

    // The reply ended without its closing line: a last line without its line
    // break may still be it.
    void reply_ended() {
        if (buffer_.empty()) return finish(invalid("stream ended before done"));
        std::string rest = buffer_.take_rest();
        // A tail that isn't valid UTF-8 is dropped, not repaired as in take_line(); the empty text
        // then parses to nothing and the run closes with the error below.
        if (!is_valid_utf8(rest)) rest.clear();
        StreamChunk chunk = parse_stream_chunk(rest, generate_);
        if (chunk && std::holds_alternative<GatewayDone>(*chunk)) return finish(std::get<GatewayDone>(*chunk));
        // A complete last token is still delivered, but without a done line the run closes as an
        // error. A tail cut inside its JSON gets the same closing text, not the parser's message.
        if (chunk && std::holds_alternative<GatewayToken>(*chunk)) sink_(std::get<GatewayToken>(std::move(*chunk)));
        finish(invalid("stream ended before done"));
    }

    const GatewaySink& sink_;
    const bool generate_;
    std::stop_token cancel_;
    LineBuffer buffer_;
    bool ended_ = false;  // the closing item is sent, or the receiver has gone
};

}  // namespace

void run_local_gateway(const GatewayRequest& request, const Endpoints& endpoints, const GatewaySink& sink,
                       std::stop_token cancel) {
    GatewayStream(sink, request.protocol == InferenceProtocol::generate, std::move(cancel)).run(request, endpoints);
}

}  // namespace ormalux::services::inference_gateway
