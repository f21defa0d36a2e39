// The OpenAI-compatible stream (DeepSeek, Kimi) against the fake service:
// every script's "external_chat_delta" payloads, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_providers.h"
#include "records/json/parse.h"
#include "services/external_chat/openai_compatible.h"
#include "support/chat_deltas.h"
#include "support/temp_dir.h"

namespace ormalux::services::external_chat {
namespace {

using testing::FakeOpenAiCompatible;
using testing::FakeProvider;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

// The provider id comes from the request, but the model is the "M" named by the stream, not the
// "moonshot-test" that was asked for.
const std::string kOpenAiStart = R"({"kind":"stream_start","turn_id":"t1","provider_id":"kimi","model":"M"})";
const Lines kStandardLines = {
    kOpenAiStart, R"({"kind":"text_chunk","turn_id":"t1","text":"Hel"})",
    R"({"kind":"text_chunk","turn_id":"t1","text":"lo"})",
    R"({"kind":"stream_end","turn_id":"t1","stop_reason":{"kind":"end_turn"},"usage":{"inputTokens":12,"outputTokens":2,"cacheReadTokens":null,"cacheCreationTokens":null}})"};

// The error is spliced in unescaped, so it must already be a complete JSON object.
std::string openai_error_line(const std::string& error) {
    return R"({"kind":"stream_error","turn_id":"t1","error":)" + error + "}";
}

// Each case gets its own fake service and settings. Cases that set no reply rely on the fake's
// standard turn, and some replace the key lookup or the reply before they run.
class OpenAiCompatibleStream : public ::testing::Test {
protected:
    OpenAiCompatibleStream() {
        settings.endpoints = fake.endpoints();
        settings.keys = testing::fixed_key_lookup("sk-test");
        settings.idle_timeout = 2s;
    }

    // A new app for each run keeps the lines of one turn apart from those of the next. The stream
    // call returns after the turn has closed, so the lines can be read without waiting.
    Lines run(records::ExternalChatStartRequest r) {
        testing::RecordingAppHandle app(dir.path());
        stream_openai_compatible_chat(app, settings, std::move(r), {});
        return testing::chat_delta_lines(app);
    }
    // Installs the frames as the reply for the chat path and then runs a kimi turn, so the
    // expected lines must name that provider.
    Lines run_frames(const std::vector<std::string>& frames) {
        fake.on("POST", FakeOpenAiCompatible::kPath, FakeProvider::sse_reply(frames));
        return run(request());
    }
    static records::ExternalChatStartRequest request(std::string provider = "kimi") {
        records::ExternalChatStartRequest r;
        r.turn_id = "t1";
        r.profile_id = "p1";
        r.provider_id = std::move(provider);
        r.model = "moonshot-test";
        r.messages = json::parse(R"([{"role":"user","content":"hi"}])").value();
        // The system text is what puts a second message, ahead of the caller's, into the posted
        // body.
        r.system = "sys";
        return r;
    }

    testing::TempDir dir;
    FakeOpenAiCompatible fake;
    ChatSettings settings;
};

TEST_F(OpenAiCompatibleStream, PostsTheTurnAndStreamsTheStandardAnswer) {
    EXPECT_EQ(run(request()), kStandardLines);
    auto reqs = fake.requests();
    // Asserted rather than expected, because reqs[0] is read next. It also shows that the turn was
    // posted once.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "/v1/chat/completions");
    EXPECT_EQ(reqs[0].header("authorization"), "Bearer sk-test");
    EXPECT_EQ(reqs[0].header("accept"), "text/event-stream");
    EXPECT_EQ(reqs[0].header("content-type"), "application/json");
    // The system message's keys ascend; the caller's message keeps its order.
    EXPECT_EQ(reqs[0].body,
              R"({"max_tokens":4096,"messages":[{"content":"sys","role":"system"},{"role":"user","content":"hi"}],)"
              R"("model":"moonshot-test","stream":true,"stream_options":{"include_usage":true}})");
    // DeepSeek's turns go to the same path of its own root and carry its id.
    Lines deepseek = run(request("deepseek"));
    // Guards the index below. The four lines are one start, two text chunks and one end, as in the
    // standard answer.
    ASSERT_EQ(deepseek.size(), 4u);
    EXPECT_EQ(deepseek[0], R"({"kind":"stream_start","turn_id":"t1","provider_id":"deepseek","model":"M"})");
}

TEST_F(OpenAiCompatibleStream, TheSameRecordsHoweverTheBodyIsSplitOrItsLinesEnd) {
    std::string body;
    for (const auto& f : FakeOpenAiCompatible::standard_turn()) body += f;
    const size_t first = FakeOpenAiCompatible::text_chunk("Hel").size();
    // The cuts run from 1 to first + 7, so they fall at each byte of a frame as long as the "Hel"
    // chunk, at its end (cut equal to first), and inside the next seven bytes. A reader that
    // expected whole lines or whole frames in each read would fail at one of them.
    for (size_t cut = 1; cut < first + 8; ++cut) {
        fake.on("POST", FakeOpenAiCompatible::kPath,
                FakeProvider::sse_reply({body.substr(0, cut), body.substr(cut)}, 1ms));
        EXPECT_EQ(run(request()), kStandardLines) << "cut at " << cut;
    }
    std::string crlf;
    // Each line feed becomes a carriage return and line feed, so the blank line that ends a frame
    // turns from "\n\n" into "\r\n\r\n". The records must stay the same.
    for (char c : body) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    fake.on("POST", FakeOpenAiCompatible::kPath, FakeProvider::sse_reply({crlf}));
    EXPECT_EQ(run(request()), kStandardLines);
}

TEST_F(OpenAiCompatibleStream, ScriptsThatEndBadlyCloseWithOneStreamError) {
    struct Case {
        const char* name;
        std::vector<std::string> frames;
        Lines lines;
    };
    // The first row is the one that ends well: a null usage keeps the usage null, and [DONE]
    // without a finish reason counts as end_turn. In the second, the [DONE] after the error adds
    // no stream_end. In the last, one blank after "data:" belongs to the SSE framing and is
    // removed, which leaves " [DONE]"; that is not the terminator, so it is read as JSON and fails
    // at the D, column 3, before any stream_start.
    const std::vector<Case> cases = {
        {"keep-alive comments and null usage change nothing",
         {": keep-alive\n\n", FakeOpenAiCompatible::text_chunk("Hel"),
          FakeOpenAiCompatible::frame(R"({"choices":[],"usage":null})"), FakeOpenAiCompatible::done()},
         {kOpenAiStart, R"({"kind":"text_chunk","turn_id":"t1","text":"Hel"})",
          R"({"kind":"stream_end","turn_id":"t1","stop_reason":{"kind":"end_turn"},"usage":null})"}},
        {"an error chunk mid-stream",
         {FakeOpenAiCompatible::text_chunk("Hel"),
          FakeOpenAiCompatible::frame(R"({"error":{"type":"rate_limit_exceeded","message":"slow"}})"),
          FakeOpenAiCompatible::done()},
         {kOpenAiStart, R"({"kind":"text_chunk","turn_id":"t1","text":"Hel"})",
          openai_error_line(R"({"kind":"rate_limited","provider_id":"kimi","retry_after_ms":null})")}},
        {"a body without [DONE]",
         {FakeOpenAiCompatible::text_chunk("Hel")},
         {kOpenAiStart, R"({"kind":"text_chunk","turn_id":"t1","text":"Hel"})",
          openai_error_line(
              R"({"kind":"wire_format","provider_id":"kimi","detail":"SSE stream closed without [DONE] terminator"})")}},
        {"a terminator with a second blank",
         {"data:  [DONE]\n\n"},
         {openai_error_line(
             R"({"kind":"wire_format","provider_id":"kimi","detail":"SSE JSON parse failed: expected value at line 1 column 3"})")}},
    };
    for (const auto& c : cases) EXPECT_EQ(run_frames(c.frames), c.lines) << c.name;
}

// A refused request closes the turn with one stream_error and no stream_start. For status 400 the
// response body becomes the detail as text, so its quotes appear escaped.
TEST_F(OpenAiCompatibleStream, RefusalsMapByStatus) {
    fake.on("POST", FakeOpenAiCompatible::kPath,
            FakeProvider::json_reply(400, R"({"error":{"message":"m","type":"invalid_request_error","code":"c"}})"));
    EXPECT_EQ(
        run(request()),
        Lines{openai_error_line(
            R"({"kind":"query_invalid","provider_id":"kimi","detail":"{\"error\":{\"message\":\"m\",\"type\":\"invalid_request_error\",\"code\":\"c\"}}"})")});
    // The blanks around the header value are trimmed and the seconds become milliseconds: " 7 "
    // gives 7000.
    fake.on("POST", FakeOpenAiCompatible::kPath, FakeProvider::json_reply(429, "", {{"Retry-After", " 7 "}}));
    EXPECT_EQ(run(request("deepseek")),
              Lines{openai_error_line(R"({"kind":"rate_limited","provider_id":"deepseek","retry_after_ms":7000})")});
}

TEST_F(OpenAiCompatibleStream, AnUnknownProviderClosesTheTurnWithoutAKeyLookupOrARequest) {
    bool looked_up = false;
    // Records that it was called and answers with an empty list, so one lookup serves both halves
    // of the case: it must not run for the unknown provider, and it finds no key for the known
    // one.
    settings.keys.list_active_keys = [&](const std::filesystem::path&,
                                         std::string_view) -> Result<std::vector<records::ActiveKeyRef>> {
        looked_up = true;
        return std::vector<records::ActiveKeyRef>{};
    };
    EXPECT_EQ(
        run(request("openai")),
        Lines{openai_error_line(
            R"({"kind":"not_configured","provider_id":"openai","detail":"openai_compatible: unknown provider 'openai'"})")});
    // Must be checked before the kimi run, which does reach the lookup and would set the flag.
    EXPECT_FALSE(looked_up);
    // An empty key list is not a failed lookup, yet it closes the turn with not_configured as
    // well; the detail tells the two causes apart.
    EXPECT_EQ(run(request("kimi")),
              Lines{openai_error_line(
                  R"({"kind":"not_configured","provider_id":"kimi","detail":"no active key for kimi"})")});
    // Counted after both runs: neither the unknown provider nor the missing key led to a
    // connection.
    EXPECT_EQ(fake.server().connections(), 0u);
}

}  // namespace
}  // namespace ormalux::services::external_chat
