/*
 * Runs the HTTP client against a scripted server and checks three sides of it: what the handlers
 * get, what the server receives, and how a failure is reported. A test sets its routes first, then
 * calls http::fetch, which returns the whole body, or http::send, which hands the head and the
 * body pieces to handlers as they come. Failures are values that carry a kind, a message and how
 * far the answer got. Tests about time use short limits with wide upper bounds, and replies that
 * stall, so that just the limit, the cancel or the handler under test can end the transfer early.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>

#include "fakes/fake_server.h"
#include "support/thread_state.h"
#include "util/http.h"

using namespace ormalux;
using namespace std::chrono_literals;
using ormalux::testing::FakeServer;
using ormalux::testing::Reply;
using Clock = std::chrono::steady_clock;

namespace {

// The kind's name, so that a failure says which kind it got.
std::string_view kind_name(http::ErrorKind kind) {
    // There is no default case, so a compiler can warn when a new kind has no name here. The
    // return after the switch serves a value outside the enumerators.
    switch (kind) {
        case http::ErrorKind::InvalidRequest:
            return "invalid_request";
        case http::ErrorKind::ResolveFailed:
            return "resolve_failed";
        case http::ErrorKind::ConnectRefused:
            return "connect_refused";
        case http::ErrorKind::ConnectFailed:
            return "connect_failed";
        case http::ErrorKind::ConnectTimeout:
            return "connect_timeout";
        case http::ErrorKind::IdleTimeout:
            return "idle_timeout";
        case http::ErrorKind::TotalTimeout:
            return "total_timeout";
        case http::ErrorKind::Cancelled:
            return "cancelled";
        case http::ErrorKind::TooLarge:
            return "too_large";
        case http::ErrorKind::Tls:
            return "tls";
        case http::ErrorKind::ConnectionLost:
            return "connection_lost";
        case http::ErrorKind::Protocol:
            return "protocol";
        case http::ErrorKind::Other:
            return "other";
    }
    return "other";
}

// Whole milliseconds on the steady clock, cut off rather than rounded: 190.9 ms gives 190. A
// change of the system time does not disturb it.
int64_t ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Collects what the handlers saw, in order.
struct Trace {
    std::vector<std::string> events;  // "head 200", then each body piece
    // The handlers capture this object, so it must outlive the transfer. Both return true to let
    // the transfer go on.
    http::Handlers handlers() {
        return {.on_head =
                    [this](const http::ResponseHead& h) {
                        events.push_back("head " + std::to_string(h.status));
                        return true;
                    },
                .on_body =
                    [this](std::string_view piece) {
                        events.emplace_back(piece);
                        return true;
                    }};
    }
};

}  // namespace

// The pauses keep the chunks apart on their way, so that each should reach the handler as a piece
// of its own, with the chunk framing already removed.
TEST(HttpStream, ChunkedPiecesArriveInOrderAfterTheHead) {
    FakeServer server;
    server.route("GET", "/stream",
                 Reply::head(200, {{"Transfer-Encoding", "chunked"}, {"X-Seq", "1"}})
                     .chunk("one")
                     .pause(30ms)
                     .chunk("two")
                     .pause(30ms)
                     .chunk("three")
                     .last_chunk());
    Trace trace;
    auto r = http::send({.url = server.url("/stream")}, trace.handlers());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(trace.events, (std::vector<std::string>{"head 200", "one", "two", "three"}));
    // Sent as X-Seq and asked for as x-seq: the lookup ignores case.
    EXPECT_EQ(r->head.header("x-seq"), "1");
    // 3 + 3 + 5 bytes of payload; the chunk sizes and line ends do not count.
    EXPECT_EQ(r->body_bytes, 11u);
    EXPECT_FALSE(r->stopped_by_handler);
}

// The reply has neither a Content-Length nor chunks, so the server's close is the regular end of
// the body and must not be reported as a lost connection, as it is for /cut in
// FailuresAreClassified.
TEST(HttpStream, CloseDelimitedBodyEndsWithTheConnection) {
    FakeServer server;
    server.route("GET", "/", Reply::head(200).send("first ").pause(20ms).send("second"));
    auto r = http::fetch({.url = server.url("/")});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->head.status, 200);
    EXPECT_EQ(r->head.reason, "OK");
    EXPECT_EQ(r->body, "first second");
}

// The 100 and the 201 come in one raw reply. The head handler must run just for the final one, or
// the trace would begin with "head 100".
TEST(HttpStream, InterimHeadIsNotTheAnswer) {
    FakeServer server;
    server.route("GET", "/",
                 Reply::raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok"));
    Trace trace;
    auto r = http::send({.url = server.url("/")}, trace.handlers());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(trace.events, (std::vector<std::string>{"head 201", "ok"}));
    EXPECT_EQ(r->head.header("Content-Length"), "2");
}

TEST(HttpRequest, MethodHeadersAndBodyGoOutAsGiven) {
    struct Case {
        std::string method;
        std::string body;
        bool expect_length;
    };
    // A body's length is announced even when it is 0 for a POST, while a GET without a body must
    // not mention one.
    const Case cases[] = {
        {"POST", "{\"model\":\"m\"}", true},
        {"DELETE", "{\"name\":\"x\"}", true},
        {"PUT", "data", true},
        {"POST", "", true},
        {"GET", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.body);
        // A fresh server for each case, so that its request list holds this case's request alone.
        FakeServer server;
        server.route("*", "/api/x", Reply::with_body(200, "{}"));
        auto r = http::fetch({.method = c.method,
                              .url = server.url("/api/x?a=1"),
                              .headers = {{"X-Api-Key", "k1"}, {"Content-Type", "application/json"}},
                              .body = c.body});
        ASSERT_TRUE(r) << r.error().message;
        auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].method, c.method);
        EXPECT_EQ(reqs[0].target, "/api/x?a=1");
        EXPECT_EQ(reqs[0].body, c.body);
        EXPECT_EQ(reqs[0].header("X-Api-Key"), "k1");
        // Presence is compared, not the number: the body check above already shows that the server
        // read the right bytes.
        EXPECT_EQ(reqs[0].header("Content-Length").has_value(), c.expect_length);
        EXPECT_FALSE(reqs[0].header("Expect"));
    }
}

TEST(HttpRequest, NoFormContentTypeIsInventedAndEmptyValueRemovesADefault) {
    FakeServer server;
    server.route("POST", "/", Reply::with_body(200, ""));
    ASSERT_TRUE(http::fetch({.method = "POST", .url = server.url("/"), .headers = {{"Accept", ""}}, .body = "x=1"}));
    auto req = server.requests().at(0);
    EXPECT_FALSE(req.header("Content-Type"));
    EXPECT_FALSE(req.header("Accept"));
}

TEST(HttpRequest, LargeBodyIsSentWithoutAskingToContinue) {
    // libcurl would otherwise send "Expect: 100-continue" for bodies over 1 MiB
    // and wait a second for an interim answer most servers never give.
    FakeServer server;
    server.route("POST", "/", Reply::with_body(200, "done"));
    // 3 MiB, well over the 1 MiB from which libcurl would ask first.
    std::string body(3 * 1024 * 1024, 'b');
    auto r = http::fetch({.method = "POST", .url = server.url("/"), .body = body});
    ASSERT_TRUE(r) << r.error().message;
    auto req = server.requests().at(0);
    EXPECT_FALSE(req.header("Expect"));
    EXPECT_EQ(req.body.size(), body.size());
}

TEST(HttpRefusal, BadRequestsAreRefusedBeforeAnyConnection) {
    FakeServer server;
    const std::string base = server.url("/");
    struct Case {
        const char* what;
        http::Request req;
    };
    // Each request breaks one rule: a control byte in a header value, a name that is not a plain
    // token, a line break in the method, a blank or line feed in the URL, or a URL without a
    // usable scheme. The NUL case passes its length, 3, because a string made from the bare
    // literal would end at the NUL and hold just "v", which is a valid value.
    const Case cases[] = {
        {"CR LF in value", {.url = base, .headers = {{"X-A", "v\r\nX-Injected: 1"}}}},
        {"LF in value", {.url = base, .headers = {{"X-A", "v\nb"}}}},
        {"CR in value", {.url = base, .headers = {{"X-A", "v\rb"}}}},
        {"NUL in value", {.url = base, .headers = {{"X-A", std::string("v\0b", 3)}}}},
        {"DEL in value", {.url = base, .headers = {{"X-A", "v\x7f"}}}},
        {"ESC in value", {.url = base, .headers = {{"X-A", "v\x1b[0m"}}}},
        {"LF in name", {.url = base, .headers = {{"X-A\nB", "v"}}}},
        {"colon in name", {.url = base, .headers = {{"X-A:", "v"}}}},
        {"blank in name", {.url = base, .headers = {{"X A", "v"}}}},
        {"empty name", {.url = base, .headers = {{"", "v"}}}},
        {"CR LF in method", {.method = "GET\r\nX: 1", .url = base}},
        {"blank in URL", {.url = base + "a b"}},
        {"LF in URL", {.url = base + "a\nb"}},
        {"ftp scheme", {.url = "ftp://127.0.0.1/"}},
        {"file scheme", {.url = "file:///etc/passwd"}},
        {"no scheme", {.url = "127.0.0.1:80/"}},
        {"empty URL", {.url = ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = http::fetch(c.req);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, http::ErrorKind::InvalidRequest);
        EXPECT_FALSE(r.error().got_response);
    }
    // Refusal has to come before the network, not from the server's answer. This check stays ahead
    // of the tab request below, which does connect.
    EXPECT_EQ(server.connections(), 0u);
    // A tab inside a value is ordinary whitespace.
    server.route("GET", "/", Reply::with_body(200, ""));
    EXPECT_TRUE(http::fetch({.url = base, .headers = {{"X-A", "a\tb"}}}));
}

// /new would answer 200 if the client went there, so a followed redirect would show both in the
// status and as a second request. The Authorization header thus goes no further than the address
// the caller chose.
TEST(HttpRedirect, RedirectIsAnswerNotFollowed) {
    FakeServer server;
    server.route("GET", "/old", Reply::with_body(302, "", {{"Location", "/new"}}));
    server.route("GET", "/new", Reply::with_body(200, "moved"));
    auto r = http::fetch({.url = server.url("/old"), .headers = {{"Authorization", "Bearer t"}}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->head.status, 302);
    EXPECT_EQ(r->head.header("location"), "/new");
    EXPECT_EQ(server.requests().size(), 1u);
}

// The head promises 100 bytes, 7 arrive ("partial"), then nothing. The error must still tell how
// far the answer got: the status and the 7 bytes.
TEST(HttpTimeout, StalledBodyHitsIdleTimeout) {
    FakeServer server;
    server.route("GET", "/", Reply::head(200, {{"Content-Length", "100"}}).send("partial").stall());
    auto start = Clock::now();
    auto r = http::fetch({.url = server.url("/"), .idle_timeout = 200ms});
    auto elapsed = ms_since(start);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, http::ErrorKind::IdleTimeout);
    EXPECT_TRUE(r.error().got_response);
    EXPECT_EQ(r.error().status, 200);
    EXPECT_EQ(r.error().body_bytes, 7u);
    // 10 ms under the limit, to leave room for rounding in the timer and in ms_since.
    EXPECT_GE(elapsed, 190);
    EXPECT_LT(elapsed, 3000);
}

// The connection is made but not a byte comes back, so the idle limit must also run while the
// client waits for the head.
TEST(HttpTimeout, SilentServerHitsIdleTimeoutBeforeAnyHead) {
    FakeServer server;
    server.route("GET", "/", Reply().stall());
    auto r = http::fetch({.url = server.url("/"), .idle_timeout = 150ms});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, http::ErrorKind::IdleTimeout);
    EXPECT_FALSE(r.error().got_response);
}

TEST(HttpTimeout, ConnectionNeverAcceptedHitsConnectTimeout) {
    // A listener whose accept queue is full drops further SYNs, so the
    // connection is never made; loopback only.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so bind picks a free one; getsockname reads it back for the fillers and
    // the URL.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because a connect that finds the queue full would otherwise hold up the
        // test itself.
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(c);
    }
    // The queue is full once the first filler is connected (writable): it
    // holds the one connection the listener takes and never accepts.
    pollfd first{fillers[0], POLLOUT, 0};
    ASSERT_EQ(::poll(&first, 1, 10000), 1) << "the first filler never connected";
    // The total limit is a backstop and lies far above the connect limit, so the kind in the error
    // tells which of the two ended the attempt.
    auto r = http::fetch({.url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/",
                          .connect_timeout = 200ms,
                          .total_timeout = 5s});
    // Closed before the checks, since a failed ASSERT leaves the test at once.
    for (int c : fillers) ::close(c);
    ::close(listener);
    ASSERT_FALSE(r);
    EXPECT_EQ(kind_name(r.error().kind), "connect_timeout") << r.error().message;
}

// A tick every 50 ms keeps resetting the idle limit of 1000 ms, so the total limit of 300 ms is
// the one that can end this, after a handful of the 40 ticks.
TEST(HttpTimeout, TrickleThatNeverIdlesHitsTotalTimeout) {
    FakeServer server;
    Reply reply = Reply::head(200, {{"Transfer-Encoding", "chunked"}});
    for (int i = 0; i < 40; ++i) reply.pause(50ms).chunk("tick");
    server.route("GET", "/", reply.last_chunk());
    auto start = Clock::now();
    auto r = http::fetch({.url = server.url("/"), .idle_timeout = 1000ms, .total_timeout = 300ms});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, http::ErrorKind::TotalTimeout);
    // Bytes had been arriving, so the limit struck a live transfer and not a silent one.
    EXPECT_GT(r.error().body_bytes, 0u);
    EXPECT_LT(ms_since(start), 1500);  // the whole trickle would take 2 s
}

TEST(HttpCancel, CancelMidBodyEndsTheTransferAtOnce) {
    FakeServer server;
    server.route("GET", "/", Reply::head(200, {{"Transfer-Encoding", "chunked"}}).chunk("first").stall());
    std::stop_source stop;
    std::promise<void> first_piece;
    auto got_piece = first_piece.get_future();
    // A promise can be set once; a second set_value throws. The flag lets the handler run again
    // without harm, and just the client's thread touches it.
    bool signalled = false;
    // 0 means that the client has not started yet; wait_until_blocked keeps waiting until an id is
    // stored.
    std::atomic<pid_t> client{0};
    auto fut = std::async(std::launch::async, [&] {
        client = ormalux::testing::current_thread_id();
        auto r = http::send({.url = server.url("/"), .cancel = stop.get_token()}, {.on_body = [&](std::string_view) {
                                if (!signalled) first_piece.set_value();
                                signalled = true;
                                return true;
                            }});
        // The end is timed in the client's thread, so a delay in waking the test's thread does not
        // count as slowness of the cancel.
        return std::make_pair(std::move(r), Clock::now());
    });
    // Waiting for the first piece comes before waiting for sleep: the client also sleeps while it
    // connects and waits for the head, and a cancel there would not be one in mid body.
    ASSERT_EQ(got_piece.wait_for(10s), std::future_status::ready);
    // The cancel must reach the client asleep in its wait for the next
    // bytes, not before it looks at the token again.
    ASSERT_TRUE(ormalux::testing::wait_until_blocked(client));
    // Taken before request_stop, so the measured time covers the whole cancel.
    auto cancelled_at = Clock::now();
    stop.request_stop();
    ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
    auto [r, ended_at] = fut.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, http::ErrorKind::Cancelled);
    // At once next to the stall, which never ends; the bound leaves room for a loaded machine.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended_at - cancelled_at).count(), 5000);
    // The client must hang up as well as return, or the server would go on holding a stalled
    // connection.
    EXPECT_TRUE(server.wait_for_closed_connections(1, 10s));
}

// No route is set, as no request may arrive: the token has to be looked at before the client
// connects.
TEST(HttpCancel, AlreadyCancelledTokenMakesNoConnection) {
    FakeServer server;
    std::stop_source stop;
    stop.request_stop();
    auto r = http::fetch({.url = server.url("/"), .cancel = stop.get_token()});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, http::ErrorKind::Cancelled);
    EXPECT_EQ(server.connections(), 0u);
}

TEST(HttpCap, BodyCapIsEnforced) {
    FakeServer server;
    server.route("GET", "/declared", Reply::with_body(200, std::string(5000, 'x')));
    server.route("GET", "/chunked",
                 Reply::head(200, {{"Transfer-Encoding", "chunked"}})
                     .chunk(std::string(600, 'a'))
                     .pause(10ms)
                     .chunk(std::string(600, 'b'))
                     .last_chunk());
    server.route("GET", "/exact", Reply::with_body(200, std::string(1000, 'x')));

    uint64_t seen = 0;
    // Counts the bytes handed over in the next two transfers together. The first must add none, so
    // the count still starts from 0 for the second. No head handler is given, which is allowed.
    auto count = http::Handlers{.on_body = [&](std::string_view p) {
        seen += p.size();
        return true;
    }};
    auto declared = http::send({.url = server.url("/declared"), .max_body_bytes = 1000}, count);
    ASSERT_FALSE(declared);
    EXPECT_EQ(declared.error().kind, http::ErrorKind::TooLarge);
    EXPECT_EQ(seen, 0u);  // refused from Content-Length, before the body

    // Without a declared length the excess shows only as the bytes come in: 600 fit under the cap
    // of 1000, and the next 600 would make 1200.
    auto chunked = http::send({.url = server.url("/chunked"), .max_body_bytes = 1000}, count);
    ASSERT_FALSE(chunked);
    EXPECT_EQ(chunked.error().kind, http::ErrorKind::TooLarge);
    // The handler may have had the first piece, but never more than the cap.
    EXPECT_LE(seen, 1000u);

    // The cap is inclusive: a body of exactly 1000 bytes passes.
    auto exact = http::fetch({.url = server.url("/exact"), .max_body_bytes = 1000});
    ASSERT_TRUE(exact) << exact.error().message;
    EXPECT_EQ(exact->body.size(), 1000u);
}

TEST(HttpCap, HeadCapIsEnforced) {
    FakeServer server;
    ormalux::testing::HeaderList many;
    // 200 headers with values of 100 bytes make over 20,000 bytes, about five times the cap of
    // 4096. The body is empty, so just the head can be what is too large.
    for (int i = 0; i < 200; ++i) many.emplace_back("X-Filler-" + std::to_string(i), std::string(100, 'f'));
    server.route("GET", "/", Reply::with_body(200, "", many));
    auto r = http::fetch({.url = server.url("/"), .max_head_bytes = 4096});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, http::ErrorKind::TooLarge);
}

// Returning false from the head handler is a way to end early and not a failure: the result holds
// the status and says that the handler stopped it, and the body handler is not called.
TEST(HttpHandler, HeadHandlerCanStopAfterTheStatus) {
    FakeServer server;
    server.route("GET", "/", Reply::head(200, {{"Content-Length", "100"}}).stall());
    bool body_called = false;
    auto start = Clock::now();
    auto r = http::send({.url = server.url("/")}, {.on_head = [](const http::ResponseHead&) { return false; },
                                                   .on_body =
                                                       [&](std::string_view) {
                                                           body_called = true;
                                                           return true;
                                                       }});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->stopped_by_handler);
    EXPECT_EQ(r->head.status, 200);
    EXPECT_FALSE(body_called);
    EXPECT_LT(ms_since(start), 5000);  // the reply stalls: only the stop ends it
}

// The exception leaves send with its own type instead of being turned into an error value, so a
// caller's parser can throw from inside a handler.
TEST(HttpHandler, HandlerExceptionIsRethrown) {
    FakeServer server;
    server.route("GET", "/", Reply::with_body(200, "abc"));
    EXPECT_THROW(http::send({.url = server.url("/")},
                            {.on_body = [](std::string_view) -> bool { throw std::runtime_error("parse"); }}),
                 std::runtime_error);
}

TEST(HttpErrors, FailuresAreClassified) {
    // A port that was just free: nothing listens there.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    std::string dead = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";

    FakeServer server;
    // 10 of the promised 100 bytes, then the close: the connection is lost, though a head did
    // arrive.
    server.route("GET", "/cut", Reply::raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten.."));
    server.route("GET", "/nothing", Reply::raw(""));
    server.route("GET", "/garbage", Reply::raw("hello there\r\n\r\n"));
    // "zz" is not a hexadecimal chunk size. The head before it is valid, so this protocol error
    // has a response while /garbage, which has no status line, has none.
    server.route("GET", "/badchunk", Reply::head(200, {{"Transfer-Encoding", "chunked"}}).send("zz\r\nxx\r\n"));

    struct Case {
        std::string url;
        http::ErrorKind kind;
        bool got_response;
    };
    // The last column says whether a complete head came in before the failure. It separates /cut
    // from /nothing, which share the same kind.
    const Case cases[] = {
        {dead, http::ErrorKind::ConnectRefused, false},
        {server.url("/cut"), http::ErrorKind::ConnectionLost, true},
        {server.url("/nothing"), http::ErrorKind::ConnectionLost, false},
        {server.url("/garbage"), http::ErrorKind::Protocol, false},
        {server.url("/badchunk"), http::ErrorKind::Protocol, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto r = http::fetch({.url = c.url, .idle_timeout = 2s});
        ASSERT_FALSE(r);
        // Compared by name, so that a mismatch prints two words instead of two numbers.
        EXPECT_EQ(kind_name(r.error().kind), kind_name(c.kind)) << r.error().message;
        EXPECT_EQ(r.error().got_response, c.got_response);
        EXPECT_FALSE(r.error().message.empty());
    }
}

// A server that closes after each reply (without saying so) costs a new
// connection per request, and no request fails for it.
TEST(HttpSession, ReusesTheConnectionAServerKeepsOpen) {
    struct Case {
        bool keep_alive;
        size_t connections;
    };
    // Three requests each: over one kept connection they need 1, and with a close after each reply
    // they need 3.
    for (const Case c : {Case{true, 1}, Case{false, 3}}) {
        SCOPED_TRACE(c.keep_alive);
        FakeServer server;
        Reply reply = Reply::with_body(200, "ok");
        server.route("POST", "/api/embed", c.keep_alive ? reply.keep_alive() : reply);
        {
            // The session lives in a block of its own, so that it is destroyed before the wait for
            // closed connections below.
            http::Session session;
            for (int i = 0; i < 3; ++i) {
                Trace trace;
                auto r = http::send({.method = "POST", .url = server.url("/api/embed"), .body = "{}"}, trace.handlers(),
                                    session);
                // With the closing server, the second and third rounds are the ones that matter:
                // the session must get past its ended connection without the caller seeing an
                // error.
                ASSERT_TRUE(r) << r.error().message;
                EXPECT_EQ(trace.events, (std::vector<std::string>{"head 200", "ok"}));
            }
            // Counted while the session still lives, so a connection it keeps open is included.
            EXPECT_EQ(server.connections(), c.connections);
        }
        // The session's connections close with it.
        EXPECT_TRUE(server.wait_for_closed_connections(c.connections));
        // Exactly three: no request was sent twice on the way to a new connection.
        EXPECT_EQ(server.requests().size(), 3u);
    }
}
