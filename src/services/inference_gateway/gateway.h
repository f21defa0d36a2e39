#pragma once
// One local inference run: the conversation posted to the runtime's chat or
// generate endpoint with streaming on, the newline-delimited JSON reply cut
// into text pieces and handed to the stream task through a channel of 32
// items, then one closing item (the end with the runtime's token count, or an
// error). The run's cancel signal stops it while it waits for the answer or
// for the next piece of the body.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/endpoints.h"
#include "records/inference.h"

namespace ormalux::services::inference_gateway {

struct GatewayRequest {
    std::string request_id;
    std::string model;  // trimmed
    std::vector<records::InferenceMessage> messages;
    std::optional<std::string> base_url;
    std::optional<std::vector<std::string>> stop;
    std::optional<float> temperature;
    std::optional<uint32_t> num_predict;
    std::optional<float> top_p;
    records::InferenceProtocol protocol = records::InferenceProtocol::chat;
};

struct GatewayError {
    enum class Case { route_blocked, unreachable, http_status, invalid_response, aborted, timeout };
    Case kind;
    std::string text;     // route_blocked, unreachable, invalid_response
    uint16_t status = 0;  // http_status
};
std::string_view gateway_error_code(const GatewayError& e);
std::string_view gateway_error_stage(const GatewayError& e);
std::string gateway_error_message(const GatewayError& e);

struct GatewayToken {
    std::string text;  // never empty
};
struct GatewayDone {
    uint32_t total_tokens = 0;
};
using GatewayItem = std::variant<GatewayToken, GatewayDone, GatewayError>;
inline constexpr size_t kMaxLineBufferBytes = 2097152;

// The runtime endpoint of a run: the request's base URL when present (even
// empty), else the configured runtime address; trailing "/" removed, then the
// protocol's path. Only http or https to a loopback host is accepted; any
// other address is an invalid response, and nothing is sent.
std::string gateway_endpoint(const GatewayRequest& request, const Endpoints& endpoints);
std::optional<std::string> loopback_url_refusal(std::string_view url);

std::string build_gateway_request_body(const GatewayRequest& request);

// Body bytes not yet cut into lines. Holds at most kMaxLineBufferBytes.
class LineBuffer {
public:
    LineBuffer() { data_.reserve(4096); }
    size_t size() const { return data_.size() - start_; }
    bool empty() const { return size() == 0; }
    void append(std::string_view piece);
    // Removes and returns the first complete line ("\n" and a "\r" before it
    // dropped, invalid UTF-8 replaced), or nothing.
    std::optional<std::string> take_line();
    // Everything left, as raw bytes.
    std::string take_rest();

private:
    std::string data_;
    size_t start_ = 0;
    size_t scanned_ = 0;  // bytes from start_ known to hold no "\n"
};

// One line of the reply: a token, the end, an error, or nothing (skip).
using StreamChunk = std::optional<std::variant<GatewayToken, GatewayDone, GatewayError>>;
StreamChunk parse_stream_chunk(std::string_view line, bool generate);

// Where the run hands its items: each text piece as it is cut from the body, then one closing
// item. Answering false ends the run (the receiver has gone).
using GatewaySink = std::function<bool(GatewayItem)>;

// The gateway task itself: every item goes to `sink` on the caller's thread,
// so a piece reaches its receiver without a second thread waking up. The
// caller ends it through `cancel` (the shutdown stops the task through it too).
void run_local_gateway(const GatewayRequest& request, const Endpoints& endpoints, const GatewaySink& sink,
                       std::stop_token cancel);

}  // namespace ormalux::services::inference_gateway
