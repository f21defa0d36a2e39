// The Anthropic Messages stream against the fake service: every script's
// "external_chat_delta" payloads, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "audit/privacy_filter_seal.h"
#include "fakes/fake_providers.h"
#include "records/json/parse.h"
#include "services/external_chat/anthropic.h"
#include "support/chat_deltas.h"
#include "support/temp_dir.h"
#include "support/vault_days.h"
#include "util/clock.h"
#include "vault/vault_layout.h"

namespace ormalux::services::external_chat {
namespace {

using testing::FakeAnthropic;
using testing::FakeProvider;
using testing::Reply;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

const std::string kStart = R"({"kind":"stream_start","turn_id":"t1","provider_id":"claude","model":"M"})";
const std::string kPing = R"({"kind":"ping","turn_id":"t1"})";
const std::string kText = R"({"kind":"text_chunk","turn_id":"t1","text":"Hi"})";
const std::string kEnd =
    R"({"kind":"stream_end","turn_id":"t1","stop_reason":{"kind":"end_turn"},"usage":{"inputTokens":10,"outputTokens":25,"cacheReadTokens":null,"cacheCreationTokens":null}})";
const Lines kStandard = {kStart, kPing, kText, kEnd};

std::string error_line(const std::string& error) {
    return R"({"kind":"stream_error","turn_id":"t1","error":)" + error + "}";
}

std::string joined(const std::vector<std::string>& frames) {
    std::string s;
    for (const auto& f : frames) s += f;
    return s;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

class AnthropicStream : public ::testing::Test {
protected:
    AnthropicStream() : app(dir.path()) {
        settings.endpoints = fake.endpoints();
        settings.keys = testing::fixed_key_lookup("sk-ant-test");
        settings.idle_timeout = 2s;
    }

    Lines run(records::ExternalChatStartRequest r = request()) {
        testing::RecordingAppHandle fresh(dir.path());
        stream_anthropic_messages(fresh, settings, std::move(r), {});
        return testing::chat_delta_lines(fresh);
    }
    Lines run_body(Reply reply) {
        fake.on("POST", FakeAnthropic::kPath, std::move(reply));
        return run();
    }

    static records::ExternalChatStartRequest request() {
        records::ExternalChatStartRequest r;
        r.turn_id = "t1";
        r.profile_id = "p1";
        r.provider_id = "claude";
        r.model = "claude-test";
        r.messages = json::parse(R"([{"role":"user","content":"hi"}])").value();
        return r;
    }

    testing::TempDir dir;
    testing::RecordingAppHandle app;
    FakeAnthropic fake;
    ChatSettings settings;
};

TEST_F(AnthropicStream, PostsTheTurnWithItsHeadersInOrderAndStreamsTheStandardAnswer) {
    EXPECT_EQ(run(), kStandard);
    auto reqs = fake.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/v1/messages");
    std::vector<std::string> names;
    for (const auto& [name, value] : reqs[0].headers) names.push_back(name);
    const std::vector<std::string> ours = {"content-type", "x-api-key", "anthropic-version", "accept"};
    std::vector<std::string> seen;
    for (const auto& n : names)
        if (std::find(ours.begin(), ours.end(), n) != ours.end()) seen.push_back(n);
    EXPECT_EQ(seen, ours);
    EXPECT_EQ(reqs[0].header("x-api-key"), "sk-ant-test");
    EXPECT_EQ(reqs[0].header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(reqs[0].header("accept"), "text/event-stream");
    EXPECT_EQ(reqs[0].header("content-type"), "application/json");
    EXPECT_FALSE(reqs[0].header("expect"));
    size_t content_types = 0;
    for (const auto& n : names) content_types += n == "content-type" || n == "Content-Type";
    EXPECT_EQ(content_types, 1u);
    // The caller's message keeps its keys in the order it was given.
    EXPECT_EQ(reqs[0].body,
              R"({"max_tokens":4096,"messages":[{"role":"user","content":"hi"}],"model":"claude-test","stream":true})");
}

TEST_F(AnthropicStream, TheSameRecordsHoweverTheBodyIsSplitOrItsLinesEnd) {
    const std::string body = joined(FakeAnthropic::standard_turn());
    // Every cut inside the first two frames, each half its own write.
    const size_t first_frames = FakeAnthropic::message_start().size() + FakeAnthropic::text_block_start(0).size();
    for (size_t cut = 1; cut < first_frames; ++cut) {
        EXPECT_EQ(run_body(FakeProvider::sse_reply({body.substr(0, cut), body.substr(cut)}, 1ms)), kStandard)
            << "cut at " << cut;
    }
    // And every cut inside the text delta, whose text is relayed from the
    // received bytes when they hold the whole event.
    const size_t delta_at = body.find(FakeAnthropic::text_delta(0, "Hi"));
    for (size_t cut = delta_at + 1; cut < delta_at + FakeAnthropic::text_delta(0, "Hi").size(); ++cut) {
        EXPECT_EQ(run_body(FakeProvider::sse_reply({body.substr(0, cut), body.substr(cut)}, 1ms)), kStandard)
            << "cut at " << cut;
    }
    EXPECT_EQ(run_body(FakeProvider::sse_reply({replace_all(body, "\n", "\r\n")})), kStandard);
    EXPECT_EQ(run_body(FakeProvider::sse_reply({replace_all(body, "\n", "\r")})), kStandard);
    // A CR that ends one write and the LF that starts the next are one line end.
    std::string crlf = replace_all(body, "\n", "\r\n");
    size_t cr = crlf.find('\r');
    EXPECT_EQ(run_body(FakeProvider::sse_reply({crlf.substr(0, cr + 1), crlf.substr(cr + 1)}, 5ms)), kStandard);
}

// Each text as the provider escapes it, and its record as the page gets it.
TEST_F(AnthropicStream, EachTextIsRelayedWithItsEscapesRewritten) {
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"Hi", "Hi"},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
        {R"(a\nb \"q\" \\ \/ \u00e9\u0007\ud83d\ude00)", "a\\nb \\\"q\\\" \\\\ / \xc3\xa9\\u0007\xf0\x9f\x98\x80"},
    };
    std::vector<std::string> frames = {FakeAnthropic::message_start(), FakeAnthropic::text_block_start(0)};
    Lines expected = {kStart};
    for (const auto& [sent, relayed] : texts) {
        frames.push_back(FakeAnthropic::text_delta(0, sent));
        expected.push_back(R"({"kind":"text_chunk","turn_id":"t1","text":")" + relayed + "\"}");
    }
    for (const auto& f : {FakeAnthropic::block_stop(0), FakeAnthropic::message_delta(), FakeAnthropic::message_stop()})
        frames.push_back(f);
    expected.push_back(kEnd);
    EXPECT_EQ(run_body(FakeProvider::sse_reply({joined(frames)})), expected);
}

TEST_F(AnthropicStream, CommentsIdsAndUnknownEventsChangeNothing) {
    auto frames = FakeAnthropic::standard_turn();
    frames.insert(frames.begin() + 1, ": keep-alive\nid: 4\nretry: 1000\n\n");
    frames.insert(frames.begin() + 3, FakeAnthropic::frame("future_event", R"({"type":"future_event"})"));
    frames.push_back(FakeAnthropic::frame("after_stop", "not json"));  // never handled
    EXPECT_EQ(run_body(FakeProvider::sse_reply(frames)), kStandard);
}

TEST_F(AnthropicStream, ScriptsThatEndBadlyCloseWithOneStreamError) {
    struct Case {
        const char* name;
        std::vector<std::string> frames;
        Lines lines;
    };
    const std::vector<Case> cases = {
        {"an error event mid-stream",
         {FakeAnthropic::message_start(), FakeAnthropic::text_delta(0, "Hi"),
          FakeAnthropic::frame("error",
                               R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"),
          FakeAnthropic::message_stop()},
         {kStart, kText, error_line(R"({"kind":"quota_exhausted","provider_id":"claude"})")}},
        {"the body ends after message_delta",
         {FakeAnthropic::message_start(), FakeAnthropic::message_delta()},
         {kStart,
          error_line(
              R"({"kind":"wire_format","provider_id":"claude","detail":"SSE stream closed without message_stop"})")}},
        {"an empty success body",
         {},
         {error_line(
             R"({"kind":"wire_format","provider_id":"claude","detail":"SSE stream closed without message_stop"})")}},
        {"an event without a name",
         {FakeAnthropic::message_start(), "data: {}\n\n", FakeAnthropic::message_stop()},
         {kStart,
          error_line(R"({"kind":"wire_format","provider_id":"claude","detail":"SSE event missing 'event:' field"})")}},
        {"a ping whose data is empty",
         {"event: ping\ndata:\n\n"},
         {error_line(
             R"({"kind":"wire_format","provider_id":"claude","detail":"SSE JSON parse failed on event 'ping': EOF while parsing a value at line 1 column 0"})")}},
        {"input for a text block",
         {FakeAnthropic::text_block_start(2),
          FakeAnthropic::frame("content_block_delta",
                               R"({"index":2,"delta":{"type":"input_json_delta","partial_json":"{"}})")},
         {error_line(
             R"({"kind":"wire_format","provider_id":"claude","detail":"input_json_delta for index 2 with no prior tool_use block"})")}},
    };
    for (const auto& c : cases) EXPECT_EQ(run_body(FakeProvider::sse_reply(c.frames)), c.lines) << c.name;
}

TEST_F(AnthropicStream, RefusedRequestsMapByStatusWithoutAStreamStart) {
    const std::string body2000(2000, 'x');
    struct Case {
        int status;
        testing::HeaderList headers;
        std::string body;
        std::string error;
    };
    const std::vector<Case> cases = {
        {400,
         {},
         body2000,
         R"({"kind":"query_invalid","provider_id":"claude","detail":")" + std::string(500, 'x') + "\"}"},
        {401,
         {},
         R"({"type":"error","error":{"type":"authentication_error"}})",
         R"({"kind":"key_invalid","provider_id":"claude"})"},
        {402, {}, "", R"({"kind":"quota_exhausted","provider_id":"claude"})"},
        {403, {}, "", R"({"kind":"key_invalid","provider_id":"claude"})"},
        {404, {}, "", R"({"kind":"transient","provider_id":"claude","http_status":404})"},
        {413, {}, "", R"({"kind":"transient","provider_id":"claude","http_status":413})"},
        {422, {}, "bad", R"({"kind":"query_invalid","provider_id":"claude","detail":"bad"})"},
        {429, {{"retry-after", "7"}}, "", R"({"kind":"rate_limited","provider_id":"claude","retry_after_ms":7000})"},
        {429, {{"retry-after", "+5"}}, "", R"({"kind":"rate_limited","provider_id":"claude","retry_after_ms":5000})"},
        {429, {{"retry-after", "1.5"}}, "", R"({"kind":"rate_limited","provider_id":"claude","retry_after_ms":null})"},
        {429, {{"retry-after", "-1"}}, "", R"({"kind":"rate_limited","provider_id":"claude","retry_after_ms":null})"},
        {429,
         {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}},
         "",
         R"({"kind":"rate_limited","provider_id":"claude","retry_after_ms":null})"},
        {429,
         {{"retry-after", "7\xc3\xa9"}},
         "",
         R"({"kind":"rate_limited","provider_id":"claude","retry_after_ms":null})"},
        {429, {}, "", R"({"kind":"rate_limited","provider_id":"claude","retry_after_ms":null})"},
        {500, {}, "", R"({"kind":"transient","provider_id":"claude","http_status":500})"},
        {503, {}, "", R"({"kind":"transient","provider_id":"claude","http_status":503})"},
        {529, {}, "", R"({"kind":"quota_exhausted","provider_id":"claude"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_body(FakeProvider::json_reply(c.status, c.body, c.headers)), Lines{error_line(c.error)})
            << c.status;
    }
}

TEST_F(AnthropicStream, ARedirectIsNotFollowedSoTheKeyStaysWithTheProvider) {
    testing::FakeServer elsewhere;
    fake.on("POST", FakeAnthropic::kPath, Reply::with_body(307, "", {{"Location", elsewhere.url("/v1/messages")}}));
    EXPECT_EQ(run(), Lines{error_line(R"({"kind":"transient","provider_id":"claude","http_status":307})")});
    EXPECT_EQ(elsewhere.connections(), 0u);
}

TEST_F(AnthropicStream, AStalledStreamIsGivenUpAfterTheIdleTimeOut) {
    settings.idle_timeout = 300ms;
    auto started = std::chrono::steady_clock::now();
    Lines lines = run_body(FakeProvider::sse_reply({FakeAnthropic::message_start()}).stall());
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(
        lines,
        (Lines{kStart,
               error_line(
                   R"({"kind":"network","provider_id":"claude","detail":"stream read failed: no data for 300 ms"})")}));
    EXPECT_LT(took, 5s);
    // A server that never answers the request at all.
    fake.on("POST", FakeAnthropic::kPath, Reply().stall());
    EXPECT_EQ(run(), Lines{error_line(R"({"kind":"network","provider_id":"claude","detail":"no data for 300 ms"})")});
}

TEST_F(AnthropicStream, ALineBeyondItsCapEndsTheTurn) {
    settings.max_line_bytes = 1024;
    settings.max_event_bytes = 1024;
    EXPECT_EQ(
        run_body(FakeProvider::sse_reply({FakeAnthropic::message_start(), "data: " + std::string(4000, 'a')})),
        (Lines{
            kStart,
            error_line(
                R"({"kind":"wire_format","provider_id":"claude","detail":"SSE line or event longer than 1024 bytes"})")}));
}

TEST_F(AnthropicStream, AKeyThatCannotBeAHeaderValueIsRefusedBeforeAnyConnection) {
    settings.keys = testing::fixed_key_lookup("sk-ant\r\nX-Injected: 1");
    EXPECT_EQ(run(),
              Lines{error_line(
                  R"({"kind":"network","provider_id":"claude","detail":"header x-api-key holds a control byte"})")});
    EXPECT_EQ(fake.server().connections(), 0u);
}

TEST_F(AnthropicStream, NoKeyClosesTheTurnBeforeAnyRequest) {
    settings.keys.list_active_keys = [](const std::filesystem::path&,
                                        std::string_view) -> Result<std::vector<records::ActiveKeyRef>> {
        return std::vector<records::ActiveKeyRef>{{"p1", "deepseek", "main"}};
    };
    EXPECT_EQ(run(),
              Lines{error_line(
                  R"({"kind":"not_configured","provider_id":"claude","detail":"no active key for anthropic"})")});
    EXPECT_EQ(fake.server().connections(), 0u);
}

TEST_F(AnthropicStream, NothingListeningIsANetworkError) {
    settings.endpoints.anthropic_root = "http://127.0.0.1:1";
    Lines lines = run();
    ASSERT_EQ(lines.size(), 1u);
    auto v = json::parse(lines[0]).value();
    EXPECT_EQ(v.find("error")->find("kind")->as_string(), "network");
    EXPECT_NE(v.find("error")->find("detail")->as_string().find("127.0.0.1"), std::string::npos);
}

// A cancelled turn (the user's stop or the shutdown) ends at once, and it did
// not fail: nothing is sealed for it.
TEST_F(AnthropicStream, ACancelledTurnEndsAtOnceWithANetworkError) {
    fake.on("POST", FakeAnthropic::kPath, FakeProvider::sse_reply({FakeAnthropic::message_start()}).stall());
    settings.idle_timeout = 60s;
    std::stop_source stop;
    testing::RecordingAppHandle events(dir.path());
    std::thread canceller([&] {
        events.wait_for([](const auto& e) { return !e.empty(); });
        stop.request_stop();
    });
    auto started = std::chrono::steady_clock::now();
    stream_anthropic_messages(events, settings, request(), stop.get_token());
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(
        testing::chat_delta_lines(events),
        (Lines{kStart,
               error_line(
                   R"({"kind":"network","provider_id":"claude","detail":"stream read failed: request cancelled"})")}));
    EXPECT_TRUE(testing::today_audit_lines(dir.path()).value().empty());
}

// A failed turn leaves a sealed trace, as a failed local answer does: an
// unapproved medium-risk seal whose metadata names the provider and the
// reason, never the key. An answered or cancelled turn seals nothing here.
TEST_F(AnthropicStream, AFailedTurnIsSealedWithItsProviderAndReason) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* reason;  // nullptr: nothing sealed
    };
    const std::vector<Case> cases = {
        {"answered", [] {}, nullptr},
        {"refused key", [&] { fake.on("POST", FakeAnthropic::kPath, FakeProvider::json_reply(401, "")); },
         "key_invalid"},
        {"nothing listening", [&] { settings.endpoints.anthropic_root = "http://127.0.0.1:1"; }, "network"},
        {"no key",
         [&] {
             settings.keys.list_active_keys = [](const std::filesystem::path&,
                                                 std::string_view) -> Result<std::vector<records::ActiveKeyRef>> {
                 return std::vector<records::ActiveKeyRef>{};
             };
         },
         "not_configured"},
    };
    size_t sealed_before = 0;
    for (const auto& c : cases) {
        c.arrange();
        run();
        auto lines = testing::today_audit_lines(dir.path()).value();
        auto meta = audit::vault_read_meta_for_date(dir.path(), vault::today_key()).value();
        if (!c.reason) {
            EXPECT_EQ(lines.size(), sealed_before) << c.name;
            continue;
        }
        ASSERT_EQ(lines.size(), sealed_before + 1) << c.name;
        sealed_before = lines.size();
        const auto& line = lines.front();  // newest first
        EXPECT_EQ(line.event_type, "audit.external_chat.failed") << c.name;
        EXPECT_EQ(line.risk_tier, "medium");
        EXPECT_FALSE(line.approved);
        ASSERT_FALSE(meta.empty());
        EXPECT_EQ(meta.back().seal_hash, line.seal_hash);
        EXPECT_EQ(json::write_compact(meta.back().payload),
                  std::string(R"({"pipeline_stage":"external_chat","provider":"claude","reason":")") + c.reason +
                      R"(","turn_id":"t1"})")
            << c.name;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("sk-ant-test"), std::string::npos) << entry.path() << " holds the key";
    }
}

// A turn that would never end is ended: by the bytes of its deltas or by a
// run of pings with no content. The clock moves on by a
// fixed step at every reading, so no case waits for real time.
TEST_F(AnthropicStream, ATurnWithoutEndIsEnded) {
    struct Case {
        const char* name;
        std::string frame;  // repeated without end after the start
        int64_t ms_per_reading;
        uint64_t max_delta_bytes;
        std::string error;
    };
    const std::string delta = FakeAnthropic::text_delta(0, std::string(100, 'x'));
    const std::string ping = FakeAnthropic::frame("ping", R"({"type":"ping"})");
    const std::vector<Case> cases = {
        {"endless text", delta, 0, 1000,
         R"({"kind":"wire_format","provider_id":"claude","detail":"deltas longer than 1000 bytes in all"})"},
        {"only pings", ping, 5'000, 64u << 20,
         R"({"kind":"network","provider_id":"claude","detail":"no content for 120 s, only pings"})"},
    };
    for (const auto& c : cases) {
        fake.on("POST", FakeAnthropic::kPath,
                Reply::head(200, {{"Content-Type", "text/event-stream"}})
                    .send(FakeAnthropic::message_start() + FakeAnthropic::text_block_start(0))
                    .send_repeated(c.frame, 200000));
        settings.max_delta_bytes = c.max_delta_bytes;
        std::atomic<int64_t> at{1'700'000'000'000};
        set_clock_for_tests([&, step = c.ms_per_reading] { return at.fetch_add(step) + step; });
        Lines lines = run();
        set_clock_for_tests(nullptr);
        ASSERT_FALSE(lines.empty()) << c.name;
        EXPECT_EQ(lines.back(), error_line(c.error)) << c.name;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), error_line(c.error)), 1) << c.name;
    }
}

// A slow reasoning model may answer for longer than any fixed time; while its
// content keeps arriving the turn runs to the provider's own end.
TEST_F(AnthropicStream, ATurnWhoseContentKeepsFlowingHasNoTimeLimit) {
    fake.on("POST", FakeAnthropic::kPath,
            Reply::head(200, {{"Content-Type", "text/event-stream"}})
                .send(FakeAnthropic::message_start() + FakeAnthropic::text_block_start(0))
                .send_repeated(FakeAnthropic::text_delta(0, "x"), 500)
                .send(FakeAnthropic::block_stop(0) + FakeAnthropic::message_delta() + FakeAnthropic::message_stop()));
    std::atomic<int64_t> at{1'700'000'000'000};
    set_clock_for_tests([&] { return at.fetch_add(5'000) + 5'000; });  // 500 deltas: over 40 minutes
    Lines lines = run();
    set_clock_for_tests(nullptr);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), kStart);
    EXPECT_EQ(json::parse(lines.back()).value().find("kind")->as_string(), "stream_end") << lines.back();
    EXPECT_EQ(lines.size(), 502u);
}

}  // namespace
}  // namespace ormalux::services::external_chat
