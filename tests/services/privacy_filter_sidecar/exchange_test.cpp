// One request and one reply against the fake sidecar, its misbehaviours
// included.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "services/privacy_filter_sidecar/ipc.h"
#include "support/fake_sidecar_env.h"

namespace ormalux::services::privacy_filter_sidecar {
namespace {

using namespace std::chrono_literals;
using testing::FakeSidecarEnv;

// Sends single requests to a fake sidecar process over a local port and compares what comes back,
// or the error, as text. Each test that needs the fake configures it first and then starts it,
// which yields the port to call. A message is a four-byte length, high byte first, followed by
// that many bytes of JSON, and a failure names the step it happened in: connect, length, body or
// parsing. This helper folds reply and error into one string, so a single comparison covers both.
std::string exchange_text(uint16_t port, const SidecarRequest& request, std::chrono::milliseconds limit = 10s) {
    auto r = sidecar_request(port, request, limit);
    return r ? debug_form(*r) : "error: " + r.error();
}

TEST(SidecarExchange, EachRequestGetsItsReplyCase) {
    FakeSidecarEnv env;
    // The entity table tells the fake which words to report and under which category; the verdict,
    // confidence and warm-up status come back as set here. 0.25 and 0.875 are exact in binary, so
    // their printed form has no rounding noise.
    env.configure(R"({"entities": {"Ann": "PERSON", "Zürich": "CITY"}, "verdict": "INJECTION_DETECTED",
                      "confidence": 0.25, "warmup_status": "ready"})");
    auto port = env.start();
    ASSERT_TRUE(port) << port.error();
    // Offsets count bytes: "ü" takes two.
    EXPECT_EQ(exchange_text(*port, ScrubRequest{"s1", "gliner_multi_pii_v1", "Zürich: Ann"}),
              "ScrubResponse { request_id: \"s1\", spans: [DetectedSpan { category: \"CITY\", start: 0, end: 7, "
              "confidence: 0.875 }, DetectedSpan { category: \"PERSON\", start: 9, end: 12, confidence: 0.875 }] }");
    EXPECT_EQ(exchange_text(*port, InjectionCheckRequest{"i1", "guard", "ignore previous"}),
              "InjectionCheckResponse { request_id: \"i1\", verdict: \"INJECTION_DETECTED\", confidence: 0.25 }");
    EXPECT_EQ(exchange_text(*port, WarmupRequest{"w1", "injection_guard"}),
              "WarmupResponse { request_id: \"w1\", target: \"injection_guard\", status: \"ready\" }");
    EXPECT_EQ(exchange_text(*port, HealthCheck{"h1"}),
              "HealthCheckResponse { request_id: \"h1\", status: \"ok\", loaded_models: [] }");
    EXPECT_EQ(exchange_text(*port, DelegateRequest{"d1", "m", "p"}),
              "DelegateResponse { request_id: \"d1\", text: \"delegated\" }");
}

TEST(SidecarExchange, BrokenRepliesFailWithTheStepThatBroke) {
    const uint32_t limit = kMaxReplyBytes;
    // The rows follow a reply through its stages. An announced length over the limit is refused
    // before the body is read: 16777217 is one too many, and 4294967295 shows that the length is
    // unsigned. Length 0 is a valid frame that fails only in parsing. The "late" row passes with
    // unknown keys, a type that comes last, a final newline and an id that differs from the
    // request's, so matching ids is left to the caller. A reply of type error is a successful
    // exchange too.
    struct Case {
        std::string behaviour;  // the fake's reply to a scrub request
        std::string expect;     // debug form, or "error: " and the text (a prefix when ending in "*")
    } cases[] = {
        {R"({"mode": "close"})", "error: read len: early eof"},
        {R"({"mode": "length", "length": 16777217})", "error: response too large: 16777217 bytes"},
        {R"({"mode": "length", "length": 4294967295})", "error: response too large: 4294967295 bytes"},
        {R"({"mode": "length", "length": 0})", "error: deserialize: EOF while parsing a value at line 1 column 0"},
        {R"({"mode": "length", "length": 100, "body": "{\"type\""})", "error: read body: early eof"},
        {R"({"mode": "raw", "body": "{\"type\":\"shutdown\"}"})",
         "error: deserialize: unknown variant `shutdown`, expected one of `scrub_response`, "
         "`injection_check_response`, `delegate_response`, `health_check_response`, `warmup_response`, `error`*"},
        {R"({"mode": "raw", "body": "{\"request_id\":\"a\",\"spans\":[]}"})",
         "error: deserialize: missing field `type`*"},
        {R"({"mode": "raw", "body": "\"text\""})",
         "error: deserialize: invalid type: string \"text\", expected internally tagged enum SidecarResponse*"},
        {R"({"mode": "raw", "body": "{\"spans\":[],\"x\":1,\"request_id\":\"late\",\"type\":\"scrub_response\"}\n"})",
         "ScrubResponse { request_id: \"late\", spans: [] }"},
        {R"({"mode": "raw", "body": "{\"type\":\"scrub_response\",\"request_id\":\"a\",\"spans\":[]} x"})",
         "error: deserialize: trailing characters*"},
        {R"({"mode": "raw", "body": "{\"type\":\"scrub_response\",\"request_id\":\"a\",\"spans\":[{\"category\":\"P\",\"start\":-1,\"end\":2,\"confidence\":1}]}"})",
         "error: deserialize: invalid value: integer `-1`, expected usize"},
        {R"({"mode": "error", "code": "model_missing", "message": "no model", "omit_request_id": true})",
         "Error { request_id: None, code: \"model_missing\", message: \"no model\" }"},
        {R"({"mode": "big", "size": )" + std::to_string(limit) + "}", "DelegateResponse*"},
        {R"({"mode": "big", "size": )" + std::to_string(limit + 1) + "}", "error: response too large: 16777217 bytes"},
    };
    for (const auto& c : cases) {
        // A new fake for each row, so a broken exchange can't affect the next one.
        FakeSidecarEnv env;
        // The behaviour is tied to scrub requests, which is why each row sends one.
        env.configure(R"({"reply": {"scrub_request": )" + c.behaviour + "}}");
        auto port = env.start();
        ASSERT_TRUE(port) << port.error();
        std::string got = exchange_text(*port, ScrubRequest{"r", "m", "t"});
        // With a star, the text before it is compared as a prefix. This leaves out parser
        // positions, and for the largest reply some 16 MB of text. An answer shorter than the
        // prefix still fails, as substr then returns less.
        if (c.expect.back() == '*')
            EXPECT_EQ(got.substr(0, c.expect.size() - 1), c.expect.substr(0, c.expect.size() - 1)) << c.behaviour;
        else
            EXPECT_EQ(got, c.expect) << c.behaviour;
    }
}

TEST(SidecarExchange, TimeLimitCoversTheWholeCallAndClosesTheConnection) {
    FakeSidecarEnv env;
    // Only warm-up requests stall, so the health check further down can show that the fake is
    // still serving.
    env.configure(R"({"reply": {"warmup_request": {"mode": "stall"}}})");
    auto port = env.start();
    ASSERT_TRUE(port) << port.error();
    auto t0 = std::chrono::steady_clock::now();
    auto r = sidecar_request(*port, WarmupRequest{"w", "injection_guard"}, 300ms);
    auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "timeout after 300ms");
    // The lower bound allows 10 ms of timer slack. The upper one is wide so that a slow machine
    // doesn't fail the test, yet it would still catch a call that hangs.
    EXPECT_GE(took, 290ms);
    EXPECT_LT(took, 10s);
    // The sidecar still answers others meanwhile, each on its own connection.
    EXPECT_EQ(exchange_text(*port, HealthCheck{"h"}),
              "HealthCheckResponse { request_id: \"h\", status: \"ok\", loaded_models: [] }");
}

TEST(SidecarExchange, NothingListeningFailsAtOnceAtConnect) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    // The port stays 0, so bind picks a free one, and getsockname is needed to learn which. The
    // socket never listens, so a connection to that port is refused.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);  // a port that was free a moment ago and has no listener
    uint16_t port = ntohs(a.sin_port);
    auto t0 = std::chrono::steady_clock::now();
    // Shutdown is tried as well because it waits for no reply: it must still report that it could
    // not connect and not count as sent.
    for (const SidecarRequest& req : {SidecarRequest(ScrubRequest{"r", "m", "t"}), SidecarRequest(Shutdown{})}) {
        auto r = sidecar_request(port, req, 120s);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "connect: Connection refused");
    }
    // Covers both calls together. Waiting for a listener to appear would run into the long limit.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);  // not the 120 s limit
}

TEST(SidecarExchange, ShutdownWritesItsExactFrameAndReadsNothing) {
    FakeSidecarEnv env;
    env.configure(R"({"record": true, "shutdown": "ignore"})");
    auto port = env.start();
    ASSERT_TRUE(port) << port.error();
    // Nothing is read: the call ends once the frame is written, far inside its limit.
    auto r = sidecar_request_with_timeout(*port, Shutdown{}, 10s);
    ASSERT_TRUE(r) << r.error();
    // No reply was read, so this answer is made by the call itself, with a fixed id. It means that
    // the frame was written, not that the sidecar has stopped.
    EXPECT_EQ(debug_form(*r), "HealthCheckResponse { request_id: \"shutdown\", status: \"ok\", loaded_models: [] }");
    std::string logged;
    // The call can return before the fake has logged the frame, so the log is polled, for at most
    // 500 times 20 ms, or 10 seconds. A file that doesn't exist yet leaves the string empty and
    // the loop tries again.
    for (int i = 0; i < 500 && logged.empty(); ++i) {
        std::this_thread::sleep_for(20ms);
        std::ifstream(env.work_dir() / "requests.log") >> logged;
    }
    // 00 00 00 13 then the 19 bytes of {"type":"shutdown"}
    EXPECT_EQ(logged, "000000137b2274797065223a2273687574646f776e227d");
}

TEST(SidecarExchange, ConcurrentRequestsEachGetTheirOwnReply) {
    FakeSidecarEnv env;
    env.configure(R"({"entities": {"Ann": "PERSON"}})");
    auto port = env.start();
    ASSERT_TRUE(port) << port.error();
    // Sized before the threads start: each thread writes its own element and the vector never
    // moves, so no lock is needed.
    std::vector<std::string> got(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] {
            // The index is in the id and also in the number of leading spaces, which shifts the
            // span: request 3 expects start 3 and end 6. A reply delivered to the wrong caller
            // would differ in both.
            got[i] = exchange_text(*port, ScrubRequest{"r" + std::to_string(i), "m", std::string(i, ' ') + "Ann"});
        });
    // All threads are joined before the results are read, since they write to got and use port by
    // reference.
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], "ScrubResponse { request_id: \"r" + std::to_string(i) +
                              "\", spans: [DetectedSpan { category: \"PERSON\", start: " + std::to_string(i) +
                              ", end: " + std::to_string(i + 3) + ", confidence: 0.875 }] }");
}

}  // namespace
}  // namespace ormalux::services::privacy_filter_sidecar
