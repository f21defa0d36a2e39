/*
 * Accepts loopback connections, parses each HTTP/1.1 request by hand and plays back the reply its
 * route gives. The acceptor thread starts one worker per connection; a worker loops over reading a
 * request, picking a handler, recording the request, waking waiters and sending the reply piece by
 * piece. The mutex guards routes, recorded requests, open descriptors and the worker list, while
 * handlers run outside it and may call back into the server. Stopping sets the flag, makes the
 * eventfd readable and shuts the sockets down so that blocked calls return, then joins the
 * acceptor before the workers.
 */
#include "fakes/fake_server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "util/http_status.h"

namespace ormalux::testing {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto l = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; };
        if (l(a[i]) != l(b[i])) return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [n, v] : headers) {
        if (iequals(n, name)) return v;
    }
    return std::nullopt;
}

// The standard reason phrase, or a word for a status without one (the status
// line must have some).
std::string reason_phrase(int status) {
    std::string_view reason = http::canonical_reason(status);
    return reason.empty() ? "Status" : std::string(reason);
}

// Leaves out the blank line that ends the head; both callers append it.
std::string head_text(int status, const HeaderList& headers) {
    std::string s = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
    for (const auto& [n, v] : headers) s += n + ": " + v + "\r\n";
    return s;
}

// Buffered reading from one connection; every byte read stays available to
// the caller until consumed.
class Reader {
public:
    explicit Reader(int fd) : fd_(fd) {}
    std::string buf;

    // Reads more bytes; false at end of stream or on error.
    bool fill() {
        char tmp[65536];
        for (;;) {
            ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
            if (n > 0) {
                buf.append(tmp, static_cast<size_t>(n));
                return true;
            }
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
    }
    // Position just past the next CRLF at or after `from`, reading as needed.
    std::optional<size_t> line_end(size_t from) {
        for (;;) {
            // The search restarts at `from` after each read, so a CRLF split across two reads is
            // still found.
            size_t p = buf.find("\r\n", from);
            if (p != std::string::npos) return p + 2;
            if (!fill()) return std::nullopt;
        }
    }
    // `n` counts from the start of the buffer, so callers add what they have already parsed to the
    // length they need.
    bool have(size_t n) {
        while (buf.size() < n) {
            if (!fill()) return false;
        }
        return true;
    }

private:
    int fd_;
};

// Reads one request; nullopt when the peer closed first or sent garbage.
std::optional<RecordedRequest> read_request(Reader& in) {
    size_t head_end;
    for (;;) {
        // Looks before reading: on a kept-alive connection the buffer may already hold the next
        // request.
        size_t p = in.buf.find("\r\n\r\n");
        if (p != std::string::npos) {
            head_end = p + 4;
            break;
        }
        if (!in.fill()) return std::nullopt;
    }
    RecordedRequest r;
    // Drops only the blank line's CRLF, so the request line still ends in one even without
    // headers. "GET / HTTP/1.1" and its blank line make head_end 18, head 16 bytes and eol 14; the
    // header loop then starts at 16 and ends at once.
    std::string_view head(in.buf.data(), head_end - 2);
    size_t eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    // The target is what lies between the first and the last space; a line with fewer than two
    // spaces is rejected.
    size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
    r.method = std::string(line.substr(0, sp1));
    r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    r.version = std::string(line.substr(sp2 + 1));
    size_t q = r.target.find('?');
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) r.query = r.target.substr(q + 1);
    for (size_t pos = eol + 2; pos < head.size();) {
        size_t e = head.find("\r\n", pos);
        if (e == std::string_view::npos) e = head.size();
        std::string_view h = head.substr(pos, e - pos);
        size_t colon = h.find(':');
        if (colon != std::string_view::npos) {
            r.headers.emplace_back(std::string(h.substr(0, colon)), std::string(trim(h.substr(colon + 1))));
        }
        pos = e + 2;
    }

    size_t consumed = head_end;
    auto te = r.header("Transfer-Encoding");
    // Tested before Content-Length, so chunked framing wins when a request carries both.
    if (te && iequals(trim(*te), "chunked")) {
        for (;;) {
            auto le = in.line_end(consumed);
            if (!le) return std::nullopt;
            size_t size = 0;
            // Taken only after line_end(), whose reads may reallocate the buffer and leave an
            // older pointer dangling.
            const char* b = in.buf.data() + consumed;
            // Parsing stops at the first character that is not a hex digit, so a chunk extension
            // is ignored: "1a;x" gives 26.
            std::from_chars(b, in.buf.data() + *le - 2, size, 16);
            consumed = *le;
            if (size == 0) {
                // Trailer lines up to the empty one.
                for (;;) {
                    auto te_end = in.line_end(consumed);
                    if (!te_end) return std::nullopt;
                    // An empty line is just its CRLF, so its end lies exactly two bytes on.
                    bool empty = *te_end == consumed + 2;
                    consumed = *te_end;
                    if (empty) break;
                }
                break;
            }
            // The extra 2 is the CRLF after the data. For "5\r\nhello\r\n" at offset 0, consumed
            // is 3 after the size line, 10 bytes are needed, and the next size line starts at 10.
            if (!in.have(consumed + size + 2)) return std::nullopt;
            r.body.append(in.buf, consumed, size);
            consumed += size + 2;
        }
    } else if (auto cl = r.header("Content-Length")) {
        size_t n = 0;
        std::from_chars(cl->data(), cl->data() + cl->size(), n);
        if (!in.have(consumed + n)) return std::nullopt;
        r.body = in.buf.substr(consumed, n);
        consumed += n;
    }
    // Copied before the erase. Bytes past this request stay in the buffer for the next call on the
    // same connection.
    r.raw = in.buf.substr(0, consumed);
    in.buf.erase(0, consumed);
    return r;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const { return find_header(headers, name); }

Reply Reply::with_body(int status, std::string body, HeaderList headers) {
    // A Content-Length given by the caller is kept as it is, so a reply can announce a length
    // other than its body's.
    if (!find_header(headers, "Content-Length")) headers.emplace_back("Content-Length", std::to_string(body.size()));
    return raw(head_text(status, headers) + "\r\n" + body);
}

Reply Reply::head(int status, HeaderList headers) { return raw(head_text(status, headers) + "\r\n"); }

Reply Reply::raw(std::string bytes) {
    Reply r;
    r.send(std::move(bytes));
    return r;
}

// Moves the accumulated pause onto this piece and resets it. pause(20ms).pause(30ms).send("x")
// gives one piece with a 50 ms delay; a pause with no piece after it has no effect.
void Reply::add(Piece p) {
    p.delay = pending_delay_;
    pending_delay_ = std::chrono::milliseconds(0);
    pieces.push_back(std::move(p));
}

Reply& Reply::send(std::string bytes) {
    add(Piece{.bytes = std::move(bytes)});
    return *this;
}

Reply& Reply::send_repeated(std::string bytes, size_t times) {
    add(Piece{.bytes = std::move(bytes), .repeat = times});
    return *this;
}

Reply& Reply::send_shared(std::shared_ptr<const std::string> bytes) {
    add(Piece{.shared = std::move(bytes)});
    return *this;
}

Reply& Reply::pause(std::chrono::milliseconds delay) {
    pending_delay_ += delay;
    return *this;
}

// The size line is in hex: 26 bytes of data start with "1a". Empty data yields the same bytes as
// last_chunk() and so ends the body.
Reply& Reply::chunk(std::string_view data) {
    char size[32];
    auto [end, ec] = std::to_chars(size, size + sizeof size, data.size(), 16);
    return send(std::string(size, end) + "\r\n" + std::string(data) + "\r\n");
}

Reply& Reply::last_chunk() { return send("0\r\n\r\n"); }

// Pieces added after a stall are never sent, and the connection ends with it even when
// keep_alive() was called.
Reply& Reply::stall() {
    add(Piece{.stall = true});
    return *this;
}

Reply& Reply::keep_alive() {
    close_after = false;
    return *this;
}

FakeServer::FakeServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
    if (listen_fd_ < 0 || wake_fd_ < 0) throw std::runtime_error("fake server: socket failed");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
        throw std::runtime_error(std::string("fake server: bind/listen failed: ") + std::strerror(errno));
    }
    // The bind to port 0 let the kernel choose, so the real port is read back here, before the
    // acceptor thread starts.
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeServer::~FakeServer() { stop(); }

std::string FakeServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void FakeServer::route(std::string method, std::string path, Reply reply) {
    route(std::move(method), std::move(path),
          Handler([reply = std::move(reply)](const RecordedRequest&) { return reply; }));
}

// A request that already holds a copy of the old handler still finishes with it.
void FakeServer::route(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(mu_);
    routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

// Returns a copy, so the caller can run the handler without holding the lock.
Handler FakeServer::find_handler(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mu_);
    // For an exact path, a route for the method itself goes before one for "*".
    for (const std::string& m : {method, std::string("*")}) {
        if (auto it = routes_.find({m, path}); it != routes_.end()) return it->second;
    }
    const Handler* best = nullptr;
    size_t best_len = 0;
    for (const auto& [key, handler] : routes_) {
        const auto& [m, pattern] = key;
        if (m != method && m != "*") continue;
        if (pattern.empty() || pattern.back() != '*') continue;
        size_t len = pattern.size() - 1;
        if (path.compare(0, len, pattern, 0, len) == 0 && (!best || len > best_len)) {
            best = &handler;
            best_len = len;
        }
    }
    if (best) return *best;
    return [](const RecordedRequest&) { return Reply::with_body(404, "no route"); };
}

std::vector<RecordedRequest> FakeServer::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

bool FakeServer::wait_for_requests(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

bool FakeServer::wait_for_closed_connections(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    // The counter is atomic, yet serve() raises it under the mutex; otherwise the wake-up could
    // fall between this check and the sleep and be lost.
    return cv_.wait_for(lock, timeout, [&] { return closed_.load() >= n; });
}

void FakeServer::accept_loop() {
    for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // ECONNABORTED means the client left before it was accepted, which says nothing about
            // the listening socket.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // the listening socket was shut down
        }
        std::lock_guard lock(mu_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        ++connections_;
        // Listed before the worker starts, so stop() finds every descriptor a worker may be
        // blocked on.
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

bool FakeServer::wait(int fd, std::optional<std::chrono::milliseconds> d) {
    auto deadline = std::chrono::steady_clock::now() + d.value_or(std::chrono::milliseconds(0));
    for (;;) {
        int timeout = -1;
        if (d) {
            // Computed anew each round, so an interrupted poll does not lengthen the wait.
            // Rounding up turns 0.4 ms left into a 1 ms poll rather than a busy loop with time-out
            // 0.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return true;
            timeout = static_cast<int>(left.count());
        }
        // POLLIN is not asked for on the connection, so further request bytes do not end a pause;
        // a peer that closes its sending side does.
        pollfd fds[2] = {{fd, POLLRDHUP, 0}, {wake_fd_, POLLIN, 0}};
        int n = ::poll(fds, 2, timeout);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || fds[1].revents || fds[0].revents) return false;
        if (n == 0 && d) return true;
    }
}

void FakeServer::serve(int fd) {
    Reader in(fd);
    bool open = true;
    while (open && !stopping_) {
        auto req = read_request(in);
        if (!req) break;
        // Chosen before the request is recorded, so a test that sees the request and then changes
        // the route affects later requests only.
        Handler handler = find_handler(req->method, req->path);
        {
            std::lock_guard lock(mu_);
            if (keep_bodies_)
                requests_.push_back(*req);
            else
                requests_.push_back(
                    {req->method, req->target, req->path, req->query, req->version, req->headers, {}, {}});
        }
        // Waiters wake before the handler runs, so a test can wait for a request whose reply is
        // slow or stalls.
        cv_.notify_all();
        Reply reply = handler(*req);
        for (const Piece& p : reply.pieces) {
            if (p.delay.count() > 0 && !wait(fd, p.delay)) {
                open = false;
                break;
            }
            if (p.stall) {
                // The result is ignored because either way out of an endless wait ends the
                // connection.
                wait(fd, std::nullopt);
                open = false;
                break;
            }
            for (size_t i = 0; i < p.repeat && open; ++i) {
                std::string_view rest = p.shared ? std::string_view(*p.shared) : std::string_view(p.bytes);
                while (!rest.empty()) {
                    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that
                    // would kill the test process. A send may take only part of the bytes; the
                    // loop goes on with the rest.
                    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) {
                        open = false;
                        break;
                    }
                    rest.remove_prefix(static_cast<size_t>(n));
                }
            }
            if (!open) break;
        }
        if (reply.close_after) break;
    }
    {
        // Unlisting and closing happen under one lock; otherwise stop() could shut down a
        // descriptor number already reused for something else.
        std::lock_guard lock(mu_);
        std::erase(open_fds_, fd);
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
        ++closed_;
    }
    cv_.notify_all();
}

void FakeServer::stop() {
    if (stopping_.exchange(true)) return;
    uint64_t one = 1;
    // Nothing reads the eventfd, so it stays readable and wakes every waiting worker, not just
    // one.
    [[maybe_unused]] auto w = ::write(wake_fd_, &one, sizeof one);
    ::shutdown(listen_fd_, SHUT_RDWR);
    // Joined first, so no worker or descriptor can be added after the sweep below.
    if (acceptor_.joinable()) acceptor_.join();
    std::list<std::thread> workers;
    {
        std::lock_guard lock(mu_);
        // Shut down rather than closed: this wakes a blocked recv or send, while the worker
        // remains the one that closes the descriptor.
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
        workers.swap(workers_);
    }
    // Joined without the lock, which each worker needs in order to finish.
    for (auto& t : workers) t.join();
    ::close(listen_fd_);
    ::close(wake_fd_);
}

}  // namespace ormalux::testing
