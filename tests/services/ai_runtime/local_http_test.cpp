// The probes' own HTTP reading rules, against raw replies and the fake runtime.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "fakes/fake_runtime.h"
#include "services/ai_runtime/local_http.h"

using namespace ormalux;
using namespace ormalux::services::ai_runtime;
using ormalux::testing::FakeRuntime;
using ormalux::testing::Reply;
using namespace std::chrono_literals;

namespace {

// Gives no length, so the body is whatever follows the blank line up to the end of the reply.
const char* kOkHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
const char* kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// One raw reply and what parsing must make of it. The body counts only when ok is true.
struct ParseCase {
    const char* name;
    std::string reply;
    bool ok;
    std::string body;
};

}  // namespace

TEST(InferenceLocalHttp, ParseRules) {
    // Held as strings so that + can join them to the literals in the table, which two plain
    // pointers cannot do.
    const std::string ok = kOkHead, ch = kChunkedHead;
    // Only the first 12 characters of the status line count, "HTTP/1.1 200" or its 1.0 form, so
    // "2000" passes and a line of 11 fails. A chunk size is hexadecimal, may have blanks, a plus
    // sign or an extension, and must fit in 64 bits: 1 followed by sixteen zeros is 2^64. The two
    // bytes after chunk data are skipped unread, so XY will do. In "data past the end" the 9 takes
    // the whole remaining "abcd\r\n0\r\n", which leaves no zero chunk to end the body.
    const ParseCase cases[] = {
        {"too short", "HTT", false, ""},
        {"no header end", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", false, ""},
        {"plain body", ok + "{\"a\":1}", true, "{\"a\":1}"},
        {"content-length ignored", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabcdef", true, "abcdef"},
        {"http/1.0 accepted", "HTTP/1.0 200 OK\r\n\r\nx", true, "x"},
        {"lower-case protocol refused", "http/1.1 200 OK\r\n\r\nx", false, ""},
        {"201 refused", "HTTP/1.1 201 Created\r\n\r\nx", false, ""},
        {"404 refused", "HTTP/1.1 404 Not Found\r\n\r\nx", false, ""},
        {"500 refused", "HTTP/1.1 500 Oops\r\n\r\nx", false, ""},
        {"status line shorter than 12", "HTTP/1.1 20\r\n\r\nx", false, ""},
        {"reason phrase not examined", "HTTP/1.1 2000\r\n\r\nx", true, "x"},
        {"invalid utf-8 in body", ok + "a\xff", false, ""},
        {"invalid utf-8 in a header", "HTTP/1.1 200 OK\r\nX-Bad: \xff\r\n\r\nx", true, "x"},
        {"chunked one chunk", ch + "4\r\nabcd\r\n0\r\n\r\n", true, "abcd"},
        {"chunked any letter case", "HTTP/1.1 200 OK\r\nTRANSFER-Encoding: CHUNKED\r\n\r\n4\r\nabcd\r\n0\r\n\r\n", true,
         "abcd"},
        {"no blank after colon is not chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding:chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n", true, "4\r\nabcd\r\n0\r\n\r\n"},
        {"hex a", ch + "a\r\n0123456789\r\n0\r\n", true, "0123456789"},
        {"hex A", ch + "A\r\n0123456789\r\n0\r\n", true, "0123456789"},
        {"extension", ch + "4;name=v\r\nabcd\r\n0\r\n", true, "abcd"},
        {"blanks around", ch + " 4 \r\nabcd\r\n0\r\n", true, "abcd"},
        {"leading plus", ch + "+4\r\nabcd\r\n0\r\n", true, "abcd"},
        {"lone plus", ch + "+\r\nabcd\r\n0\r\n", false, ""},
        {"minus", ch + "-4\r\nabcd\r\n0\r\n", false, ""},
        {"beyond 64 bits", ch + "10000000000000000\r\nabcd\r\n0\r\n", false, ""},
        {"trailers not read", ch + "4\r\nabcd\r\n0\r\nX-T: 1\r\n\r\ngarbage", true, "abcd"},
        {"bytes after data skipped whatever they hold", ch + "4\r\nabcdXY0\r\n", true, "abcd"},
        {"no zero chunk", ch + "4\r\nabcd\r\n", false, ""},
        {"data past the end", ch + "9\r\nabcd\r\n0\r\n", false, ""},
        {"size line without its line end", ch + "4", false, ""},
        {"several chunks", ch + "2\r\nab\r\n3\r\ncde\r\n0\r\n\r\n", true, "abcde"},
    };
    for (const auto& c : cases) {
        auto r = parse_http_response(c.reply);
        EXPECT_EQ(r.ok(), c.ok) << c.name;
        // The bodies are compared only when success was both expected and seen. A mismatch has
        // already been reported by the line above.
        if (r.ok() && c.ok) {
            EXPECT_EQ(r.value(), c.body) << c.name;
        }
        if (!r.ok()) {
            // Each refusal by the parser has the same error kind, whatever the cause, so callers
            // cannot tell a 404 from a broken chunk.
            EXPECT_EQ(r.error(), LocalHttpError::InvalidHttp) << c.name;
        }
    }
}

TEST(InferenceLocalHttp, RequestTextsAreExact) {
    Endpoints e;  // the compiled-in runtime address
    EXPECT_EQ(local_get_request(e, "/api/ps"),
              "GET /api/ps HTTP/1.1\r\nHost: 127.0.0.1:11434\r\nAccept: application/json\r\nConnection: close\r\n\r\n");
    // Content-Length counts bytes, not characters. The body has nine characters, but the accented
    // letter takes two bytes in UTF-8, which makes 10.
    EXPECT_EQ(local_post_request(e, "/api/generate", "{\"a\":\"\xc3\xa9\"}"),
              "POST /api/generate HTTP/1.1\r\nHost: 127.0.0.1:11434\r\nAccept: application/json\r\n"
              "Content-Type: application/json\r\nContent-Length: 10\r\nConnection: close\r\n\r\n{\"a\":\"\xc3\xa9\"}");
}

TEST(InferenceLocalHttp, ExchangeAgainstTheFake) {
    FakeRuntime fake;
    auto e = fake.endpoints();
    auto r = local_http_exchange(e, local_get_request(e, "/api/tags"), 1200);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), FakeRuntime::tags_body());
    auto reqs = fake.requests();
    // Stops here if the count is wrong, because the next line indexes the list. That line then
    // shows that the request text reaches the server byte for byte.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].raw, local_get_request(e, "/api/tags"));

    // A chunked reply split at awkward places.
    fake.on("GET", "/api/ps",
            Reply::raw("HTTP/1.1 200 OK\r\nTransfer-")
                .pause(10ms)
                .send("Encoding: chunked\r\n\r\n4\r")
                .pause(10ms)
                .send("\nabcd\r\n0\r\n\r\n"));
    // The breaks fall inside the header name and between the \r and \n of the size line. The right
    // body comes out only if the pieces are joined before they are parsed.
    r = local_http_exchange(e, local_get_request(e, "/api/ps"), 1200);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), "abcd");
}

TEST(InferenceLocalHttp, ReplySizeCap) {
    FakeRuntime fake;
    auto e = fake.endpoints();
    const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    // The cap covers the whole reply, head included, so the body is shortened by the size of the
    // head and the total is exactly kMaxReplyBytes.
    fake.on("GET", "/a", Reply::raw(head + std::string(kMaxReplyBytes - head.size(), 'x')));
    // One byte over the cap. The exchange must then fail and not return a body cut to size.
    fake.on("GET", "/b", Reply::raw(head + std::string(kMaxReplyBytes - head.size() + 1, 'x')));
    auto a = local_http_exchange(e, local_get_request(e, "/a"), 2000);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.value().size(), kMaxReplyBytes - head.size());
    auto b = local_http_exchange(e, local_get_request(e, "/b"), 2000);
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error(), LocalHttpError::InvalidHttp);
}

TEST(InferenceLocalHttp, FailuresByKind) {
    // Nothing listening: a port that was just released.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing leaves the port at 0, which asks the system to pick a free one when the socket is
    // bound.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // getsockname reads the size of the buffer from here and writes back the size it used, so it
    // must be set before the call.
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    Endpoints down;
    // The port is in network byte order and must be converted before it is printed. The socket was
    // closed first and never listened, so a connection to that port is refused.
    down.runtime = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    auto r = local_http_exchange(down, local_get_request(down, "/api/tags"), 1200);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), LocalHttpError::ConnectionRefused);
    // Compares the characters, as comparing the two C strings with EXPECT_EQ would compare their
    // addresses.
    EXPECT_STREQ(local_http_error_name(r.error()), "ConnectionRefused");

    FakeRuntime fake;
    auto e = fake.endpoints();
    // Accepts and says nothing; then a complete answer whose connection stays open.
    fake.on("GET", "/silent", Reply().stall());
    // The Content-Length of 2 is satisfied by "{}", but the length is not looked at. The reply
    // ends when the peer closes, so this one also runs into the time limit.
    fake.on("GET", "/open", Reply::raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}").stall());
    for (const char* path : {"/silent", "/open"}) {
        auto t0 = std::chrono::steady_clock::now();
        auto t = local_http_exchange(e, local_get_request(e, path), 300);
        auto waited = std::chrono::steady_clock::now() - t0;
        ASSERT_FALSE(t.ok()) << path;
        EXPECT_EQ(t.error(), LocalHttpError::Timeout) << path;
        // Bounds the wait loosely, so that a slow machine passes while an exchange that ignored
        // its limit would be noticed.
        EXPECT_LT(waited, std::chrono::seconds(10)) << path;  // the stall never ends
    }
    // A head cut off before its blank line, then close.
    fake.on("GET", "/cut", Reply::raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n"));
    // The close ends the reply normally, so this is not a timeout. What arrived has no blank line
    // after its head, and the parser refuses it.
    auto c = local_http_exchange(e, local_get_request(e, "/cut"), 1200);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error(), LocalHttpError::InvalidHttp);

    // An address that is not an IP literal is never resolved.
    Endpoints named;
    named.runtime = "http://localhost:11434";
    auto n = local_http_exchange(named, "GET / HTTP/1.1\r\n\r\n", 100);
    ASSERT_FALSE(n.ok());
    // Io and not ConnectionRefused: the address itself is turned down, so the result does not
    // depend on whether a server is listening on that port.
    EXPECT_EQ(n.error(), LocalHttpError::Io);
}
