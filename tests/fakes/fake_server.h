#pragma once
// A loopback HTTP server for tests: it listens on 127.0.0.1 on a free port,
// answers each request with a scripted reply sent as raw byte pieces (with
// pauses between them, so a test controls exactly how the bytes are split,
// whether the body is chunked or ends with the connection, and where the peer
// stalls), and records every request it reads.
//
//   FakeServer server;
//   server.route("POST", "/api/chat",
//                Reply::head(200, {{"Transfer-Encoding", "chunked"}})
//                    .chunk("{\"a\":1}\n").pause(20ms).chunk("{\"b\":2}\n").last_chunk());
//   server.route("GET", "/files/*", [](const RecordedRequest& r) {   // prefix route
//       return Reply::with_body(200, "content of " + r.path);
//   });
//   ... point the client at server.url("/api/chat") ...
//   auto reqs = server.requests();
//   EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
//
// Routes are matched on the method ("*" matches any) and the path without its
// query: an exact path first, then the longest pattern ending in "*" that is a
// prefix of it. A later route for the same method and path replaces the
// earlier one. Unmatched requests get a 404. Handlers run on the connection's
// own thread, so they may be called concurrently.
//
// By default the connection is closed after the reply; `keep_alive()` makes
// the server read the next request on the same connection. Destruction (or
// stop()) ends stalls and pauses at once and joins every thread.
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ormalux::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string target;   // as sent: path and query
    std::string path;     // target without the query
    std::string query;    // after '?', without it
    std::string version;  // "HTTP/1.1"
    HeaderList headers;   // in order, names as sent
    std::string body;     // de-chunked when sent chunked
    std::string raw;      // every byte read for this request, as read
    // First value of a header, the name compared without case.
    std::optional<std::string> header(std::string_view name) const;
};

// One step of a reply: wait, then send bytes (`repeat` times over).
struct Piece {
    std::chrono::milliseconds delay{0};
    std::string bytes;
    std::shared_ptr<const std::string> shared;  // sent in place of `bytes` when set
    size_t repeat = 1;
    bool stall = false;  // send nothing more; hold the connection until the peer or the server closes
};

struct Reply {
    std::vector<Piece> pieces;
    bool close_after = true;

    // A complete reply with Content-Length, sent as one piece.
    static Reply with_body(int status, std::string body, HeaderList headers = {});
    // Only the status line, the given headers and the blank line.
    static Reply head(int status, HeaderList headers = {});
    // Exactly these bytes, nothing added.
    static Reply raw(std::string bytes);

    Reply& send(std::string bytes);
    Reply& send_repeated(std::string bytes, size_t times);
    // Bytes made once and sent by many replies without a copy each (a
    // benchmark's large prepared answers).
    Reply& send_shared(std::shared_ptr<const std::string> bytes);
    Reply& pause(std::chrono::milliseconds delay);  // applies to the next piece
    Reply& chunk(std::string_view data);            // one chunk of a chunked body
    Reply& last_chunk();                            // the terminating "0\r\n\r\n"
    Reply& stall();
    Reply& keep_alive();

private:
    std::chrono::milliseconds pending_delay_{0};
    void add(Piece p);
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class FakeServer {
public:
    FakeServer();
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path = "") const;

    void route(std::string method, std::string path, Reply reply);
    void route(std::string method, std::string path, Handler handler);

    // Every request read so far, in the order their reading completed.
    std::vector<RecordedRequest> requests() const;
    // Off: requests are still recorded, with their bodies and raw bytes left
    // out (a benchmark's thousands of large requests would otherwise be held).
    void keep_request_bodies(bool keep) { keep_bodies_ = keep; }
    // Waits until at least `n` requests were read; false on time-out.
    bool wait_for_requests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Connections accepted so far (a refused request must leave this at 0).
    size_t connections() const { return connections_.load(); }
    // Connections whose peer has gone or that the server has finished with.
    size_t closed_connections() const { return closed_.load(); }
    bool wait_for_closed_connections(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    void stop();

private:
    void accept_loop();
    void serve(int fd);
    // Waits up to `d` (forever when nullopt); false when the server stops or the peer closes.
    bool wait(int fd, std::optional<std::chrono::milliseconds> d);
    Handler find_handler(const std::string& method, const std::string& path) const;

    int listen_fd_ = -1;
    int wake_fd_ = -1;  // eventfd, readable once the server stops
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> keep_bodies_{true};
    std::atomic<size_t> connections_{0};
    std::atomic<size_t> closed_{0};

    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::map<std::pair<std::string, std::string>, Handler> routes_;
    std::vector<RecordedRequest> requests_;
    std::vector<int> open_fds_;
    std::list<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace ormalux::testing
