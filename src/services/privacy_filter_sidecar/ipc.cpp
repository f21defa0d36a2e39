/*
 * Carries one request to the sidecar over loopback TCP and turns whatever happens into a reply or
 * an error text. The public call fixes a single deadline, the exchange connects, writes the length
 * and body, reads the reply back in the same framing and parses it, and a last step maps the three
 * possible outcomes to a Result. Socket helpers report a small status, with the errno value passed
 * separately for failures. The rest renders replies and durations as text and shares nothing with
 * the socket code except the duration wording in time-out errors.
 */
#include "services/privacy_filter_sidecar/ipc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "records/json/scalar_text.h"
#include "util/sys.h"
#include "util/unique_fd.h"

namespace ormalux::services::privacy_filter_sidecar {
namespace {

using Clock = std::chrono::steady_clock;

// ---- debug form ----------------------------------------------------------------

std::string float_text(float f) {
    // Non-finite values are spelled out here, so f32_text is handed finite numbers only.
    if (std::isnan(f)) return "NaN";
    if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
    return json::f32_text(f);
}

// Builds `Name { key: value, key: value }` piece by piece. Values are appended as given, so a
// caller quotes strings first; this is also what lets nested lists and records be passed as ready
// text.
struct Fields {
    std::string out;
    bool first = true;
    explicit Fields(std::string_view name) : out(name) { out += " { "; }
    Fields& add(std::string_view key, std::string_view value_text) {
        if (!first) out += ", ";
        first = false;
        out += key;
        out += ": ";
        out += value_text;
        return *this;
    }
    std::string done() { return out + " }"; }
};

// Two items give ["a", "b"], none give [].
std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += debug_quoted(items[i]);
    }
    return out + "]";
}

std::string span_text(const records::DetectedSpan& s) {
    return Fields("DetectedSpan")
        .add("category", debug_quoted(s.category))
        .add("start", std::to_string(s.start))
        .add("end", std::to_string(s.end))
        .add("confidence", float_text(s.confidence))
        .done();
}

// ---- socket steps ----------------------------------------------------------------

enum class Io { Ok, Eof, Failed, TimedOut };

// Waits for `events` on fd until the deadline.
Io wait_for(int fd, short events, Clock::time_point deadline) {
    // Zero means the deadline passed; below zero is a failure whose cause the callers take from
    // errno, so nothing may disturb errno in between.
    int rc = sys::poll_until(fd, events, deadline);
    return rc > 0 ? Io::Ok : rc == 0 ? Io::TimedOut : Io::Failed;
}

// Sends the whole buffer, however many partial sends that takes. The deadline is a point in time,
// so repeated waits share it rather than each starting afresh. `error` is set only when the result
// is Failed.
Io write_all(int fd, const char* data, size_t size, Clock::time_point deadline, int& error) {
    while (size > 0) {
        // MSG_NOSIGNAL makes a connection closed by the peer come back as EPIPE; otherwise SIGPIPE
        // could end the process.
        ssize_t n = sys::send_some(fd, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        // The socket is non-blocking, so a full send buffer shows up here; the loop waits for room
        // and tries the same remaining bytes again.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            Io w = wait_for(fd, POLLOUT, deadline);
            if (w == Io::Ok) continue;
            if (w == Io::Failed) error = errno;
            return w;
        }
        error = errno;
        return Io::Failed;
    }
    return Io::Ok;
}

// The reading twin of write_all: Ok means exactly `size` bytes arrived. A size of zero returns Ok
// without touching the socket.
Io read_exact(int fd, char* data, size_t size, Clock::time_point deadline, int& error) {
    while (size > 0) {
        ssize_t n = sys::recv_some(fd, data, size, 0);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        // Since `size` is above zero here, a zero return can only be the peer's end of stream. It
        // is Eof even when part of the data has already arrived.
        if (n == 0) return Io::Eof;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            Io w = wait_for(fd, POLLIN, deadline);
            if (w == Io::Ok) continue;
            if (w == Io::Failed) error = errno;
            return w;
        }
        error = errno;
        return Io::Failed;
    }
    return Io::Ok;
}

// Kept apart from the error texts because the time-out message needs the limit, which settle has
// and the exchange does not.
struct TimedOutMark {};
using Outcome = std::variant<records::SidecarResponse, std::string, TimedOutMark>;

// The failure text of a step, or the time-out mark.
Outcome step_failure(std::string_view step, Io io, int error) {
    // `error` is read only for Failed; an early end has no errno, so it gets fixed wording, as in
    // "read len: early eof".
    if (io == Io::TimedOut) return TimedOutMark{};
    std::string text(step);
    text += ": ";
    text += io == Io::Eof ? std::string("early eof") : std::string(std::strerror(error));
    return text;
}

Outcome run_exchange(uint16_t port, const SidecarRequest& request, Clock::time_point deadline) {
    // Non-blocking from the start, so that connect, send and recv all return at once and the
    // waiting happens only in wait_for, under the deadline.
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!sock) return "connect: " + std::string(std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // EINPROGRESS is the usual answer of a non-blocking connect that is still under way; other
        // codes are final.
        if (errno != EINPROGRESS) return "connect: " + std::string(std::strerror(errno));
        Io w = wait_for(sock.get(), POLLOUT, deadline);
        if (w == Io::TimedOut) return TimedOutMark{};
        // A socket turns writable when the connect finishes, whether it succeeded or was refused,
        // so readiness alone proves nothing: SO_ERROR holds the actual result, zero for success.
        int so_error = 0;
        socklen_t len = sizeof so_error;
        if (w == Io::Failed)
            so_error = errno;
        else if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &so_error, &len) != 0)
            so_error = errno;
        if (so_error != 0) return "connect: " + std::string(std::strerror(so_error));
    }

    std::string body = json::write_compact(request);
    int error = 0;
    // The 32-bit length cannot describe a longer body; sending one would
    // desynchronise the stream.
    if (body.size() > UINT32_MAX) return std::string("serialize: request body too large for its length field");
    // Network byte order: a body of 300 bytes is announced as 00 00 01 2C.
    uint32_t n = htonl(static_cast<uint32_t>(body.size()));
    if (Io io = write_all(sock.get(), reinterpret_cast<const char*>(&n), 4, deadline, error); io != Io::Ok)
        return step_failure("write len", io, error);
    if (Io io = write_all(sock.get(), body.data(), body.size(), deadline, error); io != Io::Ok)
        return step_failure("write body", io, error);

    // Reaching this point means the frame was handed to the socket, not that the sidecar has acted
    // on it.
    if (std::holds_alternative<Shutdown>(request))
        return records::SidecarResponse(records::HealthCheckResponse{"shutdown", "ok", {}});

    unsigned char len_bytes[4];
    if (Io io = read_exact(sock.get(), reinterpret_cast<char*>(len_bytes), 4, deadline, error); io != Io::Ok)
        return step_failure("read len", io, error);
    // Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would
    // overflow the sign bit. For 00 00 01 2C this gives 256 + 44 = 300.
    uint32_t reply_len = (uint32_t(len_bytes[0]) << 24) | (uint32_t(len_bytes[1]) << 16) |
                         (uint32_t(len_bytes[2]) << 8) | uint32_t(len_bytes[3]);
    // The limit is inclusive: a body of exactly kMaxReplyBytes is still read.
    if (reply_len > kMaxReplyBytes) return "response too large: " + std::to_string(reply_len) + " bytes";
    std::string reply(reply_len, '\0');
    if (Io io = read_exact(sock.get(), reply.data(), reply.size(), deadline, error); io != Io::Ok)
        return step_failure("read body", io, error);
    auto parsed = json::from_text<records::SidecarResponse>(reply);
    if (!parsed) return "deserialize: " + parsed.error();
    return std::move(parsed).value();
}

// `limit` only words the time-out message here; the waiting is already over.
Result<records::SidecarResponse> settle(Outcome o, std::chrono::milliseconds limit) {
    if (auto* reply = std::get_if<records::SidecarResponse>(&o)) return std::move(*reply);
    if (auto* text = std::get_if<std::string>(&o)) return err(std::move(*text));
    return err("timeout after " + duration_text(limit));
}

}  // namespace

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    // Unsigned, so the bytes of UTF-8 sequences are 0x80 and above and pass through unchanged; as
    // negative chars they would fall under the control-character test below.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string debug_form(const records::SidecarResponse& reply) {
    return std::visit(
        [](const auto& r) -> std::string {
            using R = std::decay_t<decltype(r)>;
            // The branches must be `if constexpr`: each reads fields the other reply types may
            // lack, so only the matching one may be compiled for a given type.
            if constexpr (std::is_same_v<R, records::ScrubResponse>) {
                std::string spans = "[";
                for (size_t i = 0; i < r.spans.size(); ++i) {
                    if (i) spans += ", ";
                    spans += span_text(r.spans[i]);
                }
                spans += "]";
                return Fields("ScrubResponse").add("request_id", debug_quoted(r.request_id)).add("spans", spans).done();
            } else if constexpr (std::is_same_v<R, records::InjectionCheckResponse>) {
                return Fields("InjectionCheckResponse")
                    .add("request_id", debug_quoted(r.request_id))
                    .add("verdict", debug_quoted(r.verdict))
                    .add("confidence", float_text(r.confidence))
                    .done();
            } else if constexpr (std::is_same_v<R, records::DelegateResponse>) {
                return Fields("DelegateResponse")
                    .add("request_id", debug_quoted(r.request_id))
                    .add("text", debug_quoted(r.text))
                    .done();
            } else if constexpr (std::is_same_v<R, records::HealthCheckResponse>) {
                return Fields("HealthCheckResponse")
                    .add("request_id", debug_quoted(r.request_id))
                    .add("status", debug_quoted(r.status))
                    .add("loaded_models", quoted_list(r.loaded_models))
                    .done();
            } else if constexpr (std::is_same_v<R, records::WarmupResponse>) {
                return Fields("WarmupResponse")
                    .add("request_id", debug_quoted(r.request_id))
                    .add("target", debug_quoted(r.target))
                    .add("status", debug_quoted(r.status))
                    .done();
            } else {
                // This branch takes every alternative not named above, so a reply type added to
                // the variant needs its own branch before it. The id is optional here and shows as
                // Some("x") or None.
                std::string id = r.request_id ? "Some(" + debug_quoted(*r.request_id) + ")" : "None";
                return Fields("Error")
                    .add("request_id", id)
                    .add("code", debug_quoted(r.code))
                    .add("message", debug_quoted(r.message))
                    .done();
            }
        },
        reply);
}

std::string duration_text(std::chrono::milliseconds limit) {
    auto ms = limit.count();
    // 120000 gives "120s", 1500 gives "1500ms", and 0 gives "0ms" because of the lower bound.
    if (ms >= 1000 && ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
    return std::to_string(ms) + "ms";
}

Result<records::SidecarResponse> sidecar_request_with_timeout(uint16_t port, const SidecarRequest& request,
                                                              std::chrono::milliseconds limit) {
    // The deadline is computed once, before connecting, so all steps draw on the same allowance.
    // The steady clock keeps it unaffected by changes to the system time.
    return settle(run_exchange(port, request, Clock::now() + limit), limit);
}

}  // namespace ormalux::services::privacy_filter_sidecar
