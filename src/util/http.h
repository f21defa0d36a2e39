#pragma once
// The one HTTP client of the program (libcurl underneath). Every outside call
// goes through `http::send`: the local runtime, the providers, the hub, the
// update service.
//
// What it guarantees to every caller:
// - only http and https; redirects are never followed (a 3xx is an ordinary
//   answer whose Location the caller may read and act on);
// - a header name or value with CR, LF or any other control byte, or a URL
//   with control bytes or blanks, is refused before any connection is made;
// - the response head (status and headers) reaches the caller before the body,
//   and the body is streamed to the caller in the pieces the network delivers;
// - connect, idle and total time-outs, a body-size cap, and cancellation from
//   any thread through a std::stop_token (the transfer ends within a few ms);
// - every failure carries an `ErrorKind`, so callers map failures without
//   reading message texts.
//
// The call blocks its thread; run it on a task (util/task_runtime.h).
//
//   http::Request req{.method = "POST", .url = base + "/api/chat",
//                     .headers = {{"Content-Type", "application/json"}},
//                     .body = payload, .idle_timeout = std::chrono::seconds(30),
//                     .cancel = stop_token};
//   auto r = http::send(req, {.on_body = [&](std::string_view piece) {
//                               parser.feed(piece);
//                               return true;  // false stops the transfer
//                           }});
//   if (!r) switch (r.error().kind) { case http::ErrorKind::ConnectRefused: ... }
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace ormalux::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string url;
    // Sent in this order. An empty value removes a header libcurl would add on
    // its own (for example {"Accept", ""}).
    Headers headers;
    // Sent as the request body when not empty (with Content-Length).
    std::string body;
    // Zero means no limit of that kind. libcurl's own connect limit (300 s)
    // applies when connect_timeout is zero.
    std::chrono::milliseconds connect_timeout{0};
    // Longest wait with no byte sent or received, from the start of the
    // request on: covers a silent server and a stalled body alike.
    std::chrono::milliseconds idle_timeout{0};
    // Deadline for the whole exchange, body included.
    std::chrono::milliseconds total_timeout{0};
    // The body may hold at most this many bytes (a larger Content-Length fails
    // before the body is read). Zero means no cap.
    uint64_t max_body_bytes = 0;
    // Cap on the response head (status line and every header line).
    uint64_t max_head_bytes = 256 * 1024;
    std::stop_token cancel;
    // A CA certificate file to trust instead of the system's store. Only
    // tests set it (the CA of a loopback HTTPS fake); the product never does.
    std::string ca_file;
};

struct ResponseHead {
    int status = 0;
    std::string reason;  // the reason phrase as sent, possibly empty
    Headers headers;     // in arrival order, names as sent
    // The first value of a header, the name compared without case.
    std::optional<std::string> header(std::string_view name) const;
};

enum class ErrorKind {
    InvalidRequest,  // refused before any connection: bad URL, scheme, method or header
    ResolveFailed,   // the host name did not resolve
    ConnectRefused,  // nothing listens there (ECONNREFUSED)
    ConnectFailed,   // other connect failures (unreachable network or host)
    ConnectTimeout,  // the connection was not made within connect_timeout
    IdleTimeout,     // no byte moved for idle_timeout
    TotalTimeout,    // the exchange did not end within total_timeout
    Cancelled,       // the stop token was triggered
    TooLarge,        // the body or the head exceeded its cap
    Tls,             // TLS handshake or certificate failure
    ConnectionLost,  // the peer closed or reset the connection early (also a cut body)
    Protocol,        // the reply is not well-formed HTTP
    Other,           // anything else libcurl reports
};

// The server was not reached or did not answer in time (as opposed to an
// answer that was refused, cut or malformed).
bool is_unreachable(ErrorKind kind);

struct Error {
    ErrorKind kind;
    std::string message;  // libcurl's explanation, or ours for refusals
    // Whether the response head had arrived before the failure, and its status.
    bool got_response = false;
    int status = 0;
    uint64_t body_bytes = 0;  // body bytes delivered before the failure
};

struct Handlers {
    // Called once with the final response head, before any body byte. Return
    // false to end the transfer there (a probe that needs the status only).
    std::function<bool(const ResponseHead&)> on_head;
    // Called with each piece of the body in order. Return false to stop.
    std::function<bool(std::string_view)> on_body;
};

struct Outcome {
    ResponseHead head;
    uint64_t body_bytes = 0;
    bool stopped_by_handler = false;  // a handler returned false
};

// Performs one exchange. Exceptions thrown by a handler end the transfer and
// are rethrown from here.
Result<Outcome, Error> send(const Request& request, const Handlers& handlers = {});

// Connections kept open from one exchange to the next, for a caller that sends
// many requests to one server in a row (the re-index's embed requests): each
// exchange through a session may reuse a connection an earlier one left open
// instead of connecting again. Used from one thread at a time; its
// connections close when it is dropped.
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    void* handle() const { return share_; }

private:
    void* share_;
};

// `send` through a session.
Result<Outcome, Error> send(const Request& request, const Handlers& handlers, Session& session);

struct Response {
    ResponseHead head;
    std::string body;
};

// Performs one exchange and collects the body (bounded by max_body_bytes).
Result<Response, Error> fetch(const Request& request);

}  // namespace ormalux::http
