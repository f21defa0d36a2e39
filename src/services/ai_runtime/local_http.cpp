/*
 * Speaks just enough HTTP over a raw TCP socket to send one ready-made request and hand back the
 * body of its answer. An exchange parses the runtime URL into a socket address, connects within a
 * bound, sends the request, reads to the end of the stream and only then parses the collected
 * bytes. The request builders take their Host line from the same URL parser.
 */
#include "services/ai_runtime/local_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include "util/sys.h"
#include "util/text.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace ormalux::services::ai_runtime {
namespace {

// Host and port of an "http://<IP literal>:<port>" address. The runtime is
// reached by address alone: no name is ever resolved.
struct SocketTarget {
    sockaddr_storage addr{};
    socklen_t len = 0;
    std::string authority;  // for the Host line
};

std::optional<SocketTarget> socket_target(std::string_view url) {
    constexpr std::string_view scheme = "http://";
    if (url.substr(0, scheme.size()) != scheme) return std::nullopt;
    std::string_view rest = url.substr(scheme.size());
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    std::string_view host, port_text;
    if (!rest.empty() && rest.front() == '[') {
        size_t close = rest.find(']');
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return std::nullopt;
        host = rest.substr(1, close - 1);
        port_text = rest.substr(close + 2);
    } else {
        size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = rest.substr(0, colon);
        port_text = rest.substr(colon + 1);
    }
    unsigned port = 0;
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc() || p != port_text.data() + port_text.size() || port == 0 || port > 65535) return std::nullopt;
    SocketTarget t;
    // inet_pton needs a terminated string, which a view into the URL is not.
    std::string host_z(host);
    if (auto* v4 = reinterpret_cast<sockaddr_in*>(&t.addr); inet_pton(AF_INET, host_z.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        t.len = sizeof(sockaddr_in);
    } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&t.addr);
               inet_pton(AF_INET6, host_z.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        t.len = sizeof(sockaddr_in6);
    } else {
        return std::nullopt;
    }
    t.authority = std::string(rest);
    return t;
}

// With a URL that does not parse, the default only fills the request text: local_http_exchange
// parses the same URL and returns Io before it opens a socket.
std::string authority_of(const Endpoints& endpoints) {
    auto t = socket_target(endpoints.runtime);
    return t ? t->authority : "127.0.0.1:11434";
}

// Switches the socket to non-blocking so that connect returns at once and poll can bound the wait.
// An error return may leave it non-blocking, so the caller must drop the socket then.
LocalResult<Unit> connect_with_timeout(int fd, const SocketTarget& target) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return Err{LocalHttpError::Io};
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&target.addr), target.len);
    if (rc < 0 && errno != EINPROGRESS) {
        return Err{errno == ECONNREFUSED ? LocalHttpError::ConnectionRefused : LocalHttpError::Io};
    }
    if (rc < 0) {
        int n = sys::poll_until(fd, POLLOUT,
                                std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs));
        if (n == 0) return Err{LocalHttpError::Timeout};
        if (n < 0) return Err{LocalHttpError::Io};
        // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
        // Without it a refused connection would pass for an open one.
        int so_error = 0;
        socklen_t len = sizeof so_error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) < 0) return Err{LocalHttpError::Io};
        if (so_error == ECONNREFUSED) return Err{LocalHttpError::ConnectionRefused};
        if (so_error == ETIMEDOUT) return Err{LocalHttpError::Timeout};
        if (so_error != 0) return Err{LocalHttpError::Io};
    }
    // Blocking mode has to come back before any read: on a non-blocking socket recv fails with
    // EAGAIN when no data is waiting, which the exchange would report as a time-out.
    if (fcntl(fd, F_SETFL, flags) < 0) return Err{LocalHttpError::Io};
    return Unit{};
}

// An optional "+" and hexadecimal digits, nothing else, within 64 bits.
std::optional<uint64_t> chunk_size(std::string_view line) {
    // A chunk extension is ignored: "1a;x=y" leaves "1a", which is 26.
    size_t semi = line.find(';');
    if (semi != std::string_view::npos) line = line.substr(0, semi);
    line = trim_ascii_space(line);
    if (!line.empty() && line.front() == '+') line.remove_prefix(1);
    if (line.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : line) {
        int d = hex_digit_value(c);
        if (d < 0) return std::nullopt;
        // If any of the top four bits is in use, the next shift would lose it. Sixteen significant
        // digits fit, and leading zeros cost nothing.
        if (v >> 60) return std::nullopt;
        v = (v << 4) | static_cast<uint64_t>(d);
    }
    return v;
}

// Walks pos from one size line to the next. In "3\r\nabc\r\n0\r\n\r\n" the first size line ends at
// 1, its data starts at 3 and pos moves to 3 + 3 + 2 = 8, where the zero chunk ends the loop; what
// follows that chunk is not looked at.
LocalResult<std::string> decode_chunked(std::string_view body) {
    std::string out;
    size_t pos = 0;
    for (;;) {
        if (body.size() - pos < 2) return Err{LocalHttpError::InvalidHttp};
        size_t eol = body.find("\r\n", pos);
        if (eol == std::string_view::npos) return Err{LocalHttpError::InvalidHttp};
        std::string_view line = body.substr(pos, eol - pos);
        if (!is_valid_utf8(line)) return Err{LocalHttpError::InvalidHttp};
        auto size = chunk_size(line);
        if (!size) return Err{LocalHttpError::InvalidHttp};
        if (*size == 0) return out;
        size_t data = eol + 2;
        size_t remaining = body.size() - data;
        // Comparing with remaining - 2 instead of adding 2 to the size keeps a size near 2^64 from
        // wrapping round. It also keeps pos within the body, which the subtraction at the top of
        // the loop relies on.
        if (remaining < 2 || *size > remaining - 2) return Err{LocalHttpError::InvalidHttp};
        out.append(body.substr(data, *size));
        pos = data + *size + 2;
    }
}

}  // namespace

const char* local_http_error_name(LocalHttpError e) {
    switch (e) {
        case LocalHttpError::ConnectionRefused:
            return "ConnectionRefused";
        case LocalHttpError::Timeout:
            return "Timeout";
        case LocalHttpError::InvalidHttp:
            return "InvalidHttp";
        case LocalHttpError::Io:
            return "Io";
    }
    return "Io";
}

std::string local_get_request(const Endpoints& endpoints, std::string_view path) {
    std::string r;
    r.append("GET ").append(path).append(" HTTP/1.1\r\n");
    r.append("Host: ").append(authority_of(endpoints)).append("\r\n");
    r.append("Accept: application/json\r\n");
    r.append("Connection: close\r\n\r\n");
    return r;
}

std::string local_post_request(const Endpoints& endpoints, std::string_view path, std::string_view body) {
    std::string r;
    r.append("POST ").append(path).append(" HTTP/1.1\r\n");
    r.append("Host: ").append(authority_of(endpoints)).append("\r\n");
    r.append("Accept: application/json\r\n");
    r.append("Content-Type: application/json\r\n");
    r.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    r.append("Connection: close\r\n\r\n");
    r.append(body);
    return r;
}

LocalResult<std::string> parse_http_response(std::string_view reply) {
    if (reply.size() < 4) return Err{LocalHttpError::InvalidHttp};
    size_t end = reply.find("\r\n\r\n");
    if (end == std::string_view::npos) return Err{LocalHttpError::InvalidHttp};
    std::string head = utf8_lossy(reply.substr(0, end));
    std::string_view body = reply.substr(end + 4);
    if (head.size() < 12) return Err{LocalHttpError::InvalidHttp};
    std::string_view status(head.data(), 12);
    if (status != "HTTP/1.1 200" && status != "HTTP/1.0 200") return Err{LocalHttpError::InvalidHttp};
    // Lowercasing makes the header search case-blind. It must follow the status test, which looks
    // for a capital "HTTP" in the same buffer.
    for (char& c : head)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    std::string text;
    if (head.find("transfer-encoding: chunked") != std::string::npos) {
        auto decoded = decode_chunked(body);
        if (!decoded) return decoded;
        text = std::move(decoded.value());
    } else {
        text = std::string(body);
    }
    // Checked on the joined text, because a chunk border may fall inside a multi-byte character.
    if (!is_valid_utf8(text)) return Err{LocalHttpError::InvalidHttp};
    return text;
}

LocalResult<std::string> local_http_exchange(const Endpoints& endpoints, std::string_view request,
                                             uint32_t read_timeout_ms) {
    auto target = socket_target(endpoints.runtime);
    if (!target) return Err{LocalHttpError::Io};
    UniqueFd sock(::socket(target->addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) return Err{LocalHttpError::Io};
    ORMA_TRY(connect_with_timeout(sock.get(), *target));

    // 1200 ms becomes 1 s and 200000 us; a bound of 0 would make recv wait without limit.
    timeval tv{};
    tv.tv_sec = read_timeout_ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>(read_timeout_ms % 1000) * 1000;
    if (setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) < 0) return Err{LocalHttpError::Io};

    size_t sent = 0;
    while (sent < request.size()) {
        // One call may take only part of the request, so the loop resumes at the first unsent
        // byte. MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE.
        ssize_t n = sys::send_some(sock.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return Err{LocalHttpError::Io};
        sent += static_cast<size_t>(n);
    }

    std::string reply;
    char buf[kReadPieceBytes];
    for (;;) {
        ssize_t n = sys::recv_some(sock.get(), buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return Err{LocalHttpError::Timeout};
            return Err{LocalHttpError::Io};
        }
        if (n == 0) break;
        reply.append(buf, static_cast<size_t>(n));
        // The cap counts headers as well as body and is tested after each piece, so the buffer
        // passes it by at most 8192 bytes.
        if (reply.size() > kMaxReplyBytes) return Err{LocalHttpError::InvalidHttp};
    }
    return parse_http_response(reply);
}

}  // namespace ormalux::services::ai_runtime
