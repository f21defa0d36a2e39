/*
 * Checks a fake HTTP server from both ends: what it puts on the wire and what it records of the
 * requests it gets. Each test scripts replies on routes, sends a request, then compares the answer
 * and, in some tests, the server's request and connection records. Tests about exact bytes, timing
 * or closing use a bare socket client, because an HTTP client would hide framing and pauses;
 * routing and concurrency go through the real http::fetch. Tests that look at a record or stop the
 * server first wait for an answer or for the request to be counted, since the server works
 * alongside the test.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "fakes/fake_server.h"
#include "util/http.h"

using namespace ormalux;
using namespace ormalux::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A bare TCP client, so the tests see bytes exactly as the server sent them.
class RawClient {
public:
    explicit RawClient(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        // ADD_FAILURE is used because the ASSERT macros return from the enclosing function, which
        // a constructor does not allow. The test carries on after a failed connect.
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect failed";
    }
    ~RawClient() { ::close(fd_); }
    // MSG_NOSIGNAL turns a write to a closed peer into a failed assertion instead of a SIGPIPE
    // that would end the whole test program. One send must take all the bytes; a short count fails
    // too. The ASSERT leaves only this method, not the calling test.
    void write(std::string_view s) { ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size()); }
    // Whatever arrives within `wait`, in the pieces recv returns; stops at EOF
    // or after `most` pieces.
    std::vector<std::string> read_pieces(std::chrono::milliseconds wait, bool* eof = nullptr, size_t most = SIZE_MAX) {
        std::vector<std::string> pieces;
        auto deadline = Clock::now() + wait;
        while (pieces.size() < most) {
            // One deadline covers all the pieces, so the time left is worked out anew each round.
            // Stopping at zero also keeps a negative timeout from reaching poll, which would wait
            // without limit.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
            char buf[65536];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                // A receive error, such as a reset, counts as the end as well. The flag is only
                // ever set to true, so callers start it at false; a timeout leaves it untouched.
                if (eof) *eof = true;
                break;
            }
            pieces.emplace_back(buf, static_cast<size_t>(n));
        }
        return pieces;
    }
    // Returns early only when the server closes; on a connection left open it takes the full wait
    // and gives back what came.
    std::string read_all(std::chrono::milliseconds wait = 10s) {
        std::string s;
        for (auto& p : read_pieces(wait)) s += p;
        return s;
    }

private:
    int fd_ = -1;
};

// TCP may split or merge what was sent, so tests compare the joined text and not the single
// pieces.
std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (auto& p : v) s += p;
    return s;
}

}  // namespace

TEST(FakeServer, PiecesAreSentWithTheirPausesAndExactBytes) {
    FakeServer server;
    server.route("GET", "/", Reply::raw("HTTP/1.1 200 OK\r\n\r\n").pause(500ms).send("late"));
    RawClient c(server.port());
    // Taken before the request is written, so the time measured below cannot come out shorter than
    // the server's pause.
    const auto asked = Clock::now();
    c.write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    // The first piece comes alone, however long it takes: the second is
    // half a second behind it.
    EXPECT_EQ(joined(c.read_pieces(10s, nullptr, 1)), "HTTP/1.1 200 OK\r\n\r\n");
    bool eof = false;
    auto late = c.read_pieces(10s, &eof);
    EXPECT_GE(Clock::now() - asked, 500ms);  // no sooner than its pause after the request
    EXPECT_EQ(joined(late), "late");
    EXPECT_TRUE(eof);  // close-delimited by default
}

TEST(FakeServer, BuildersProduceWireForms) {
    struct Case {
        const char* what;
        Reply reply;
        std::string wire;
    };
    // Chunk sizes are hexadecimal: "hello world!abcd" has 16 bytes, hence "10" on the wire. An
    // empty raw start adds no head, so the third case is just "ab" three times.
    const Case cases[] = {
        {"with_body", Reply::with_body(404, "gone", {{"X-A", "1"}}),
         "HTTP/1.1 404 Not Found\r\nX-A: 1\r\nContent-Length: 4\r\n\r\ngone"},
        {"chunked", Reply::head(200, {{"Transfer-Encoding", "chunked"}}).chunk("hello world!abcd").last_chunk(),
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nhello world!abcd\r\n0\r\n\r\n"},
        {"repeated", Reply::raw("").send_repeated("ab", 3), "ababab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer server;
        server.route("GET", "/", c.reply);
        RawClient client(server.port());
        client.write("GET / HTTP/1.1\r\n\r\n");
        EXPECT_EQ(client.read_all(), c.wire);
    }
}

TEST(FakeServer, RecordsRawRequestAndDecodesChunkedBody) {
    FakeServer server;
    server.route("POST", "/api/pull", Reply::with_body(200, "{}"));
    // The body comes as chunks of 4 and 3 bytes, the second with an extension, then a trailer.
    // Decoding must drop all that framing and give "abcdefg", while the raw record keeps every
    // byte.
    const std::string sent =
        "POST /api/pull?stream=1&x=2 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Order: a\r\nTransfer-Encoding: chunked\r\n"
        "x-order: b\r\n\r\n4\r\nabcd\r\n3;ext=1\r\nefg\r\n0\r\nTrailer: t\r\n\r\n";
    RawClient c(server.port());
    c.write(sent);
    EXPECT_NE(c.read_all().find("200 OK"), std::string::npos);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto& r = reqs[0];
    EXPECT_EQ(r.raw, sent);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/pull?stream=1&x=2");
    EXPECT_EQ(r.path, "/api/pull");
    EXPECT_EQ(r.query, "stream=1&x=2");
    EXPECT_EQ(r.version, "HTTP/1.1");
    EXPECT_EQ(r.body, "abcdefg");
    // Host, both spellings of X-Order, and Transfer-Encoding: repeated names stay separate
    // entries, and the trailer is not added to them.
    ASSERT_EQ(r.headers.size(), 4u);
    EXPECT_EQ(r.headers[1], (std::pair<std::string, std::string>{"X-Order", "a"}));
    EXPECT_EQ(r.header("X-ORDER"), "a");  // first value, any case
}

TEST(FakeServer, RoutesByMethodExactPathThenLongestPrefix) {
    FakeServer server;
    server.route("GET", "/api/*", Reply::with_body(200, "api prefix"));
    server.route("GET", "/api/models/*", Reply::with_body(200, "models prefix"));
    server.route("GET", "/api/tags", Reply::with_body(200, "first tags"));
    server.route("GET", "/api/tags", Reply::with_body(200, "tags"));  // replaces the first
    server.route("*", "/any", Reply::with_body(200, "any method"));
    server.route("POST", "/api/chat", [](const RecordedRequest& r) { return Reply::with_body(200, "echo " + r.body); });
    struct Case {
        std::string method, target, body, want;
        int status;
    };
    const Case cases[] = {
        {"GET", "/api/tags?x=1", "", "tags", 200},    {"GET", "/api/models/a/b", "", "models prefix", 200},
        {"GET", "/api/other", "", "api prefix", 200}, {"DELETE", "/any", "", "any method", 200},
        {"POST", "/api/chat", "hi", "echo hi", 200},  {"POST", "/api/tags", "", "no route", 404},
        {"GET", "/nothing", "", "no route", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        auto r = http::fetch({.method = c.method, .url = server.url(c.target), .body = c.body});
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->head.status, c.status);
        EXPECT_EQ(r->body, c.want);
    }
    // Requests that matched no route are recorded too.
    EXPECT_EQ(server.requests().size(), std::size(cases));
}

TEST(FakeServer, KeepAliveServesSeveralRequestsOnOneConnection) {
    FakeServer server;
    server.route("GET", "/a", Reply::with_body(200, "A").keep_alive());
    server.route("GET", "/b", Reply::with_body(200, "B"));
    RawClient c(server.port());
    // Both requests go out in one write, so the server must keep the bytes that follow the first
    // request. The reply to "/b" does not keep the connection alive, which lets read_all end
    // before its time limit.
    c.write("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n");
    std::string all = c.read_all();
    EXPECT_NE(all.find("\r\n\r\nA"), std::string::npos);
    EXPECT_NE(all.find("\r\n\r\nB"), std::string::npos);
    EXPECT_EQ(server.connections(), 1u);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].path, "/b");
}

TEST(FakeServer, StopEndsStallsAtOnce) {
    // Held by pointer so the server can be destroyed in mid-test while the client is still
    // connected.
    auto server = std::make_unique<FakeServer>();
    server->route("GET", "/", Reply::head(200).send("x").stall());
    RawClient c(server->port());
    c.write("GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(server->wait_for_requests(1));
    auto start = Clock::now();
    server.reset();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 5000);
    bool eof = false;
    c.read_pieces(10s, &eof);
    EXPECT_TRUE(eof);
}

TEST(FakeServer, PeerThatLeavesEndsThePause) {
    FakeServer server;
    server.route("GET", "/", Reply::head(200).pause(60s).send("never"));
    {
        // The inner scope closes the client's socket while the server is still in its pause.
        RawClient c(server.port());
        c.write("GET / HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(server.wait_for_requests(1));
    }
    EXPECT_TRUE(server.wait_for_closed_connections(1, 10s));  // not the minute of the pause
}

TEST(FakeServer, ConcurrentClientsAreAllServedAndRecorded) {
    FakeServer server;
    server.route("POST", "/echo", [](const RecordedRequest& r) { return Reply::with_body(200, r.body); });
    constexpr int kClients = 16;
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int i = 0; i < kClients; ++i) {
        // The index is captured by value, since the loop changes it while the threads run. Each
        // client sends its own text, so an answer delivered to the wrong client is not counted as
        // good.
        threads.emplace_back([&, i] {
            auto r = http::fetch({.method = "POST", .url = server.url("/echo"), .body = "n" + std::to_string(i)});
            if (r && r->body == "n" + std::to_string(i)) ++good;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), kClients);
    EXPECT_EQ(server.requests().size(), static_cast<size_t>(kClients));
    EXPECT_EQ(server.connections(), static_cast<size_t>(kClients));
}
