// The sidecar's request bodies, the debug form of its replies, the greeting
// rules and the copy of its error output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "services/privacy_filter_sidecar/ipc.h"
#include "services/privacy_filter_sidecar/sidecar_process.h"

namespace ormalux::services::privacy_filter_sidecar {
namespace {

TEST(SidecarWire, RequestBodiesAreCompactWithTypeFirstAndEveryKey) {
    struct Case {
        SidecarRequest request;
        std::string body;
    } cases[] = {
        {ScrubRequest{"scrub-1", "gliner_multi_pii_v1", "Hi Ann"},
         R"({"type":"scrub_request","request_id":"scrub-1","scrubber_model":"gliner_multi_pii_v1","text":"Hi Ann"})"},
        {ScrubRequest{"r", "m", ""}, R"({"type":"scrub_request","request_id":"r","scrubber_model":"m","text":""})"},
        {InjectionCheckRequest{"injchk-t", "guard", "q\"\\\n\x01é"},
         "{\"type\":\"injection_check_request\",\"request_id\":\"injchk-t\",\"injection_guard_model\":\"guard\","
         "\"text\":\"q\\\"\\\\\\n\\u0001é\"}"},
        {DelegateRequest{"d", "m", "p"},
         R"({"type":"delegate_request","request_id":"d","target_model":"m","prompt":"p"})"},
        {HealthCheck{"h"}, R"({"type":"health_check","request_id":"h"})"},
        {WarmupRequest{"w", "injection_guard"},
         R"({"type":"warmup_request","request_id":"w","target":"injection_guard"})"},
        {Shutdown{}, R"({"type":"shutdown"})"},
    };
    // Each row is held as the SidecarRequest variant, not as its own struct, so the "type" value
    // has to follow from the alternative the variant holds.
    for (const auto& c : cases) EXPECT_EQ(json::write_compact(c.request), c.body);
    // The shutdown body is 1 + 6 + 1 + 10 + 1 = 19 bytes: brace, quoted key, colon, quoted value,
    // brace. A line feed or a closing null added by the writer would show here.
    EXPECT_EQ(json::write_compact(SidecarRequest{Shutdown{}}).size(), 19u);
}

// Floats are printed in their shortest form but keep a fraction, so 0.9f gives 0.9 and 1.0f gives
// 1.0, not 1. ErrorResponse prints under the shorter name Error, and its optional id prints as
// None or Some("r"). Strings are quoted with escapes, so a line feed in a reply cannot break the
// text over two lines.
TEST(SidecarWire, DebugFormOfEachReplyCase) {
    using namespace records;
    struct Case {
        SidecarResponse reply;
        std::string text;
    } cases[] = {
        {ScrubResponse{"x", {DetectedSpan{"P", 0, 4, 0.9f}}},
         R"(ScrubResponse { request_id: "x", spans: [DetectedSpan { category: "P", start: 0, end: 4, confidence: 0.9 }] })"},
        {ScrubResponse{"x", {}}, R"(ScrubResponse { request_id: "x", spans: [] })"},
        {InjectionCheckResponse{"i", "SAFE", 1.0f},
         R"(InjectionCheckResponse { request_id: "i", verdict: "SAFE", confidence: 1.0 })"},
        {DelegateResponse{"d", "a\"b\n"}, R"(DelegateResponse { request_id: "d", text: "a\"b\n" })"},
        {HealthCheckResponse{"h", "ok", {"m1", "m2"}},
         R"(HealthCheckResponse { request_id: "h", status: "ok", loaded_models: ["m1", "m2"] })"},
        {WarmupResponse{"w", "injection_guard", "ready"},
         R"(WarmupResponse { request_id: "w", target: "injection_guard", status: "ready" })"},
        {ErrorResponse{std::nullopt, "c", "m"}, R"(Error { request_id: None, code: "c", message: "m" })"},
        {ErrorResponse{std::string("r"), "c", "m"}, R"(Error { request_id: Some("r"), code: "c", message: "m" })"},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_form(c.reply), c.text);
}

// Whole seconds are written in s and all else in ms without rounding: 120000 gives 120s, while
// 1500 stays 1500ms and does not become 1.5s or 1s.
TEST(SidecarWire, TimeLimitTexts) {
    using std::chrono::milliseconds;
    EXPECT_EQ(duration_text(milliseconds(120000)), "120s");
    EXPECT_EQ(duration_text(milliseconds(600000)), "600s");
    EXPECT_EQ(duration_text(milliseconds(500)), "500ms");
    EXPECT_EQ(duration_text(milliseconds(1500)), "1500ms");
}

// Blanks are trimmed at the outer ends alone, and exactly one space belongs to the "PORT " prefix.
// So "PORT  80" leaves " 80", which fails as a digit error, while a bare "PORT" lacks the space
// and is malformed. The number must fit 16 bits: 65535 passes and 65536 does not. A malformed line
// is quoted after trimming, so its line feed is gone and its inner quotes are escaped.
TEST(SidecarGreeting, AcceptedAndRefusedFirstLines) {
    struct Case {
        std::string line;
        std::string expect;  // a port in digits, or the error text
    } cases[] = {
        {"PORT 8080\n", "8080"},
        {"  PORT 8080 \r\n", "8080"},
        {"PORT +8080", "8080"},
        {"PORT 0", "0"},
        {"PORT 65535", "65535"},
        {"PORT 65536", "sidecar port parse: number too large to fit in target type"},
        {"PORT 70000", "sidecar port parse: number too large to fit in target type"},
        {"PORT  80", "sidecar port parse: invalid digit found in string"},
        {"PORT 80x", "sidecar port parse: invalid digit found in string"},
        {"PORT -1", "sidecar port parse: invalid digit found in string"},
        {"PORT +", "sidecar port parse: invalid digit found in string"},
        {"port 80", "sidecar greeting malformed: \"port 80\""},
        {"PORT", "sidecar greeting malformed: \"PORT\""},
        {"loading models \"fast\"\n", "sidecar greeting malformed: \"loading models \\\"fast\\\"\""},
    };
    for (const auto& c : cases) {
        auto r = parse_sidecar_greeting(c.line);
        // Port and error are folded into one string, so a row that should fail but parses shows
        // the port it got.
        EXPECT_EQ(r ? std::to_string(*r) : r.error(), c.expect) << c.line;
    }
}

// A pipe whose write end the test feeds.
struct TestPipe {
    // -1 marks an end that is closed or handed over; the destructor skips it.
    int fds[2] = {-1, -1};
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function with an
    // expression, which a constructor does not allow.
    TestPipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~TestPipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    // One write call must take the whole string, and nobody may be reading yet, so the text has to
    // fit in the pipe's buffer or the test blocks here. A failed ASSERT leaves this helper, not
    // the calling test.
    void write(const std::string& s) { ASSERT_EQ(::write(fds[1], s.data(), s.size()), (ssize_t)s.size()); }
    void close_write() {
        ::close(fds[1]);
        fds[1] = -1;
    }
    // Gives the read end away: the destructor no longer closes it, so it cannot hit a descriptor
    // number that has since been reused.
    int take_read() {
        int fd = fds[0];
        fds[0] = -1;
        return fd;
    }
};

TEST(SidecarGreeting, ReadsOnlyTheFirstLineAndTimesOutWithoutOne) {
    {
        TestPipe p;
        p.write("PORT 4242\nmore output\n");
        // Both lines are already in the pipe and the write end is still open, so the answer must
        // come at the first line feed, without waiting for the end of the output.
        auto r = read_sidecar_greeting(p.take_read(), std::chrono::seconds(2));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, 4242);
    }
    {
        TestPipe p;  // nothing written: the limit passes
        auto t0 = std::chrono::steady_clock::now();
        auto r = read_sidecar_greeting(p.take_read(), std::chrono::milliseconds(200));
        EXPECT_EQ(r.error(), "sidecar greeting timeout");
        // The lower bound is 10 ms under the limit to allow for timer rounding; what matters is
        // that the call waited instead of failing at once.
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(190));
    }
    {
        TestPipe p;  // output closed without a line
        p.close_write();
        // With the write end closed the reader meets the end of the output, and answers it with
        // the same text as a real timeout.
        EXPECT_EQ(read_sidecar_greeting(p.take_read(), std::chrono::seconds(2)).error(), "sidecar greeting timeout");
    }
    {
        TestPipe p;  // a line cut by the end of the output still counts
        p.write("PORT 7");
        p.close_write();
        EXPECT_EQ(*read_sidecar_greeting(p.take_read(), std::chrono::seconds(2)), 7);
    }
    {
        TestPipe p;  // an endless first line is not waited out
        // There is no line feed and the write end stays open, so neither a line end nor the end of
        // output ever comes. The malformed answer, in place of a timeout, shows that the reader
        // gives up on length within 9000 bytes.
        p.write(std::string(9000, 'x'));
        auto r = read_sidecar_greeting(p.take_read(), std::chrono::seconds(2));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().rfind("sidecar greeting malformed: ", 0), 0u);
    }
}

TEST(SidecarStderr, EveryLineIsCopiedWithItsPrefixEvenAfterBytesThatAreNotUtf8) {
    TestPipe in, out;
    // The init capture runs on this thread before the copier starts, so the read end has left the
    // pipe object before anything else touches it.
    std::thread copier([&, fd = in.take_read()] { forward_sidecar_stderr(fd, out.fds[1]); });
    in.write("first\r\n");
    in.write("bad \xff\xfe byte\n");
    in.write("after the bad one\n");
    in.write("no line feed at the end");
    // The copier stops at the end of its input; without this close, the join below would hang.
    in.close_write();
    copier.join();
    // Closed after the join, since the copier writes to this descriptor until it ends, and before
    // the read loop, which would otherwise never see the end. The copied text is short enough to
    // wait in the pipe unread meanwhile.
    out.close_write();
    std::string copied;
    char buf[256];
    for (ssize_t n; (n = ::read(out.fds[0], buf, sizeof buf)) > 0;) copied.append(buf, static_cast<size_t>(n));
    // The \r\n ending shrinks to \n, the bytes FF and FE each become one replacement character (EF
    // BF BD), and the unfinished last line gains a line feed.
    EXPECT_EQ(copied,
              "[sidecar.py] first\n"
              "[sidecar.py] bad \xEF\xBF\xBD\xEF\xBF\xBD byte\n"
              "[sidecar.py] after the bad one\n"
              "[sidecar.py] no line feed at the end\n");
}

}  // namespace
}  // namespace ormalux::services::privacy_filter_sidecar
