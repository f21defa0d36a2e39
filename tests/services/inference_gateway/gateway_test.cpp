// The local inference gateway against the fake runtime: request bodies, the
// NDJSON reading rules, framing variants, failures and cancellation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fakes/fake_runtime.h"
#include "services/inference_gateway/gateway.h"
#include "support/closed_endpoints.h"

using namespace ormalux;
using namespace ormalux::services::inference_gateway;
using namespace std::chrono_literals;
using ormalux::records::InferenceMessage;
using ormalux::records::InferenceProtocol;
using ormalux::records::InferenceRole;
using ormalux::testing::FakeRuntime;
using ormalux::testing::Framing;
using ormalux::testing::Reply;

namespace {

// Sends requests through the gateway to a fake runtime on this machine and turns each item it
// delivers into a short text such as "token:Hel" or "done:42", so that a whole stream can be
// compared as one list, order and closing item included. chat_request() gives a plain chat request
// that the tests then alter, and run() collects the items until the gateway returns. The body and
// address rules are checked on their functions alone, without a runtime. The mid-stream cancel
// calls the gateway itself, since its stop has to come from inside the callback.
GatewayRequest chat_request(std::string base_url) {
    GatewayRequest r;
    r.request_id = "r1";
    r.model = "alpha:7b";
    r.messages = {{InferenceRole::user, "hi"}};
    r.base_url = std::move(base_url);
    return r;
}

// Every item the gateway sends, in order, as short texts.
std::vector<std::string> run(GatewayRequest request, const Endpoints& endpoints = {}, std::stop_source cancel = {}) {
    std::vector<std::string> items;
    run_local_gateway(
        request, endpoints,
        [&items](GatewayItem item) {
            if (auto* t = std::get_if<GatewayToken>(&item))
                items.push_back("token:" + t->text);
            else if (auto* d = std::get_if<GatewayDone>(&item))
                items.push_back("done:" + std::to_string(d->total_tokens));
            else {
                // What is neither token nor done has to be the error; std::get throws if the item
                // holds anything else.
                const auto& e = std::get<GatewayError>(item);
                items.push_back(std::string(gateway_error_code(e)) + ":" + gateway_error_message(e));
            }
            return true;
        },
        cancel.get_token());
    return items;
}

using Items = std::vector<std::string>;

}  // namespace

TEST(InferenceGateway, RequestBodies) {
    GatewayRequest r = chat_request("");
    r.messages = {{InferenceRole::system, "be brief"},
                  {InferenceRole::user, "q1"},
                  {InferenceRole::assistant, "a1"},
                  {InferenceRole::user, "q2"}};
    // Chat sends the whole conversation in order. Keys come out sorted by name, and options stays
    // as an empty object when nothing is set.
    EXPECT_EQ(
        build_gateway_request_body(r),
        R"({"messages":[{"content":"be brief","role":"system"},{"content":"q1","role":"user"},)"
        R"({"content":"a1","role":"assistant"},{"content":"q2","role":"user"}],"model":"alpha:7b","options":{},"stream":true})");
    r.protocol = InferenceProtocol::generate;
    r.temperature = 0.7f;
    r.top_p = 1.0f;
    r.num_predict = 256;
    r.stop = std::vector<std::string>{"\n\n"};
    // Generate takes no message list: "q2" becomes the prompt, the system text gets its own key,
    // and the earlier turns q1 and a1 are left out. The float 0.7f is widened to a double, which
    // is why 0.699999988079071 is written and not 0.7.
    EXPECT_EQ(
        build_gateway_request_body(r),
        R"({"model":"alpha:7b","options":{"num_predict":256,"stop":["\n\n"],"temperature":0.699999988079071,"top_p":1.0},)"
        R"("prompt":"q2","stream":true,"system":"be brief"})");
    r.messages = {{InferenceRole::user, "only"}};
    // JSON has no infinity, so the option is written as null, whereas the options reset below
    // vanish from the object.
    r.temperature = std::numeric_limits<float>::infinity();
    r.top_p.reset();
    r.num_predict.reset();
    r.stop.reset();
    EXPECT_EQ(build_gateway_request_body(r),
              R"({"model":"alpha:7b","options":{"temperature":null},"prompt":"only","stream":true})");
    // Without messages the prompt key is still sent, as an empty string.
    r.messages.clear();
    r.temperature.reset();
    EXPECT_EQ(build_gateway_request_body(r), R"({"model":"alpha:7b","options":{},"prompt":"","stream":true})");
}

TEST(InferenceGateway, EndpointAndLoopbackRule) {
    Endpoints e;
    // All the trailing slashes are cut before the path is added, so no "//" appears in the result.
    GatewayRequest r = chat_request("http://127.0.0.1:9999///");
    EXPECT_EQ(gateway_endpoint(r, e), "http://127.0.0.1:9999/api/chat");
    r.base_url.reset();
    r.protocol = InferenceProtocol::generate;
    EXPECT_EQ(gateway_endpoint(r, e), "http://127.0.0.1:11434/api/generate");
    // An empty address is not the same as an absent one: absent falls back to the endpoints'
    // runtime, empty is used as given and leaves a bare path, which the loopback rule then
    // refuses.
    r.base_url = "";
    EXPECT_EQ(gateway_endpoint(r, e), "/api/generate");

    // The function returns a reason to refuse, so an empty result means accepted. Letter case,
    // port and https make no difference, and the whole 127.x.x.x range counts as loopback, as does
    // ::1.
    for (const char* ok : {"http://127.0.0.1:1/api/chat", "https://localhost/api/chat", "http://LOCALHOST:5/x",
                           "http://127.9.8.7/api/chat", "http://[::1]:11434/api/chat"})
        EXPECT_FALSE(loopback_url_refusal(ok)) << ok;
    for (const char* bad : {"/api/chat", "127.0.0.1:11434/api/chat", "ftp://127.0.0.1/api/chat", "file:///etc/passwd",
                            "http://example.com/api/chat", "http://10.0.0.1/api/chat", "http://127.0.0.1@example.com/x",
                            "http://localhost.example.com/x", "gopher://localhost/x"})
        EXPECT_TRUE(loopback_url_refusal(bad)) << bad;
}

TEST(InferenceGateway, ReadsTheStreamedLines) {
    struct Case {
        const char* name;
        InferenceProtocol protocol;
        // Line ends are part of these strings, so a string without "\n" stands for a line the
        // runtime never finished.
        std::vector<std::string> lines;
        Framing framing;
        Items expected;
    };
    // A complete line that is not JSON is reported with the parser's message, but an unfinished
    // one at the end of the body is only tried: a done line or a text there still counts, and
    // garbage becomes "stream ended before done". Valid JSON without usable text for the protocol
    // is skipped silently. For the count, 4294967298 is 2^32 + 2, so its low 32 bits give 2, and
    // -5 gives 0.
    const Case cases[] = {
        {"chat chunked",
         InferenceProtocol::chat,
         {FakeRuntime::chat_line("Hel"), FakeRuntime::chat_line("lo"), FakeRuntime::done_line(42)},
         Framing::Chunked,
         {"token:Hel", "token:lo", "done:42"}},
        {"generate close-delimited",
         InferenceProtocol::generate,
         {FakeRuntime::generate_line("a"), FakeRuntime::generate_line("b"), FakeRuntime::done_line(7)},
         Framing::CloseDelimited,
         {"token:a", "token:b", "done:7"}},
        {"crlf and blank lines",
         InferenceProtocol::chat,
         {"\n", "  \r\n",
          R"({"message":{"content":"x"}})"
          "\r\n",
          R"({"done":true,"eval_count":3})"
          "\r\n"},
         Framing::Chunked,
         {"token:x", "done:3"}},
        {"done line text is not delivered",
         InferenceProtocol::chat,
         {FakeRuntime::done_line(42, "tail")},
         Framing::Chunked,
         {"done:42"}},
        {"done as a string does not end",
         InferenceProtocol::chat,
         {R"({"done":"true","message":{"content":"t"}})"
          "\n",
          FakeRuntime::done_line(1)},
         Framing::Chunked,
         {"token:t", "done:1"}},
        {"eval_count not an unsigned integer",
         InferenceProtocol::chat,
         {R"({"done":true,"eval_count":-5})"
          "\n"},
         Framing::Chunked,
         {"done:0"}},
        {"eval_count low 32 bits",
         InferenceProtocol::chat,
         {R"({"done":true,"eval_count":4294967298})"
          "\n"},
         Framing::Chunked,
         {"done:2"}},
        {"skipped lines",
         InferenceProtocol::chat,
         {"[1,2]\n",
          R"({"message":{"content":""}})"
          "\n",
          R"({"message":{"content":5}})"
          "\n",
          R"({"response":"generate only"})"
          "\n",
          FakeRuntime::done_line(0)},
         Framing::Chunked,
         {"done:0"}},
        {"malformed line",
         InferenceProtocol::chat,
         {FakeRuntime::chat_line("a"), "{nope\n", FakeRuntime::done_line(1)},
         Framing::Chunked,
         {"token:a", "invalid_response:json parse: key must be a string at line 1 column 2"}},
        {"no done line",
         InferenceProtocol::chat,
         {FakeRuntime::chat_line("a")},
         Framing::CloseDelimited,
         {"token:a", "invalid_response:stream ended before done"}},
        {"unterminated last line with text",
         InferenceProtocol::generate,
         {FakeRuntime::generate_line("a"), R"({"response":"b"})"},
         Framing::CloseDelimited,
         {"token:a", "token:b", "invalid_response:stream ended before done"}},
        {"unterminated done line",
         InferenceProtocol::chat,
         {R"({"done":true,"eval_count":9})"},
         Framing::Chunked,
         {"done:9"}},
        {"unterminated garbage",
         InferenceProtocol::chat,
         {"{x"},
         Framing::Chunked,
         {"invalid_response:stream ended before done"}},
        {"empty body",
         InferenceProtocol::chat,
         {},
         Framing::CloseDelimited,
         {"invalid_response:stream ended before done"}},
        {"nothing after done is read",
         InferenceProtocol::chat,
         {FakeRuntime::done_line(5), FakeRuntime::chat_line("late"), "{bad\n"},
         Framing::Chunked,
         {"done:5"}},
    };
    for (const auto& c : cases) {
        FakeRuntime fake;
        // The lines are scripted for the path that belongs to the case's protocol, so a request
        // sent to the other path would not receive them.
        const char* path = c.protocol == InferenceProtocol::generate ? "/api/generate" : "/api/chat";
        fake.on("POST", path, FakeRuntime::stream_reply(c.lines, c.framing));
        GatewayRequest r = chat_request(fake.base_url());
        r.protocol = c.protocol;
        // Comparing the full list also proves that nothing follows the closing item.
        EXPECT_EQ(run(r), c.expected) << c.name;
    }
}

TEST(InferenceGateway, ByteSplitsDoNotMatter) {
    FakeRuntime fake;
    // The é is the two bytes C3 A9. Decoding each read by itself would break it, so bytes have to
    // be gathered up to the line end first.
    std::string body = FakeRuntime::chat_line("h\xc3\xa9") + FakeRuntime::chat_line("x") + FakeRuntime::done_line(2);
    // The head announces no length, so the body ends when the connection closes.
    Reply reply = Reply::head(200, {{"Connection", "close"}});
    for (char c : body) reply.send(std::string(1, c));  // one byte per write, a character split in two
    fake.on("POST", "/api/chat", reply);
    EXPECT_EQ(run(chat_request(fake.base_url())), (Items{"token:h\xc3\xa9", "token:x", "done:2"}));
}

TEST(InferenceGateway, StatusAndTransportFailures) {
    FakeRuntime fake;
    fake.on("POST", "/api/chat", FakeRuntime::json_reply(404, R"({"error":"model 'x' not found"})"));
    fake.on("POST", "/api/generate", FakeRuntime::json_reply(500, R"({"error":"boom"})"));
    // Only the status reaches the message; the runtime's own error text in the body is not passed
    // on.
    EXPECT_EQ(run(chat_request(fake.base_url())), (Items{"http_status:HTTP 404"}));
    GatewayRequest g = chat_request(fake.base_url());
    g.protocol = InferenceProtocol::generate;
    EXPECT_EQ(run(g), (Items{"http_status:HTTP 500"}));

    // Nothing listens there, nor can a fake another test starts take it.
    const Endpoints down = ormalux::testing::closed_endpoints();
    GatewayRequest r = chat_request("");
    // The address must be absent, not empty, for the gateway to take the closed one from `down`.
    r.base_url.reset();
    auto items = run(r, down);
    ASSERT_EQ(items.size(), 1u);
    // rfind with position 0 tests for a prefix. The text after it describes the connection failure
    // and is left open.
    EXPECT_EQ(items[0].rfind("unreachable:", 0), 0u) << items[0];

    // Refused addresses fail before anything is sent.
    size_t before = fake.requests().size();
    // Three separate grounds for refusal: no host at all, a host outside the loopback, and a
    // scheme that is not HTTP.
    for (const char* base : {"", "http://example.com", "file:///tmp"}) {
        auto refused = run(chat_request(base));
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(refused[0].rfind("invalid_response:", 0), 0u) << refused[0];
    }
    EXPECT_EQ(fake.requests().size(), before);
}

TEST(InferenceGateway, LineBufferCap) {
    // The cap itself is still allowed and one byte more is not. The body has no line end, so all
    // of it stays in the buffer: at the cap it is an unfinished line when the stream ends, above
    // it the overflow is reported instead.
    for (size_t extra : {0u, 1u}) {
        FakeRuntime fake;
        std::string huge(kMaxLineBufferBytes + extra, 'a');
        Reply reply = Reply::head(200, {{"Connection", "close"}});
        for (size_t i = 0; i < huge.size(); i += 65536) reply.send(huge.substr(i, 65536));
        fake.on("POST", "/api/chat", reply);
        auto items = run(chat_request(fake.base_url()));
        EXPECT_EQ(items,
                  (Items{extra ? "invalid_response:buffer overflow" : "invalid_response:stream ended before done"}))
            << extra;
    }
}

TEST(InferenceGateway, CancelBeforeTheAnswerAndMidStream) {
    FakeRuntime fake;
    // The fake accepts the request and never answers, so only the cancel can end the wait.
    fake.on("POST", "/api/chat", Reply().stall());
    // Copies of a stop_source share one state, so a stop requested here reaches the copy that
    // run() takes by value.
    std::stop_source before;
    std::atomic<std::chrono::steady_clock::time_point> stopped_at{};
    // The cancel comes while the request waits for its answer: once the fake holds it.
    std::thread canceller([&] {
        // The limit keeps the test from hanging: if the request never arrives, the stop still
        // comes after 10 s, and the count checked below then fails.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (fake.request_count("POST", "/api/chat") == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        // Taken before the stop is requested, so that the measured time covers the gateway's whole
        // reaction and cannot come out negative.
        stopped_at = std::chrono::steady_clock::now();
        before.request_stop();
    });
    EXPECT_EQ(run(chat_request(fake.base_url()), {}, before), (Items{"aborted:user_requested"}));
    // Read before the join, so that waiting for the helper thread is not counted.
    const auto returned_at = std::chrono::steady_clock::now();
    canceller.join();
    // A count of 1 shows that the cancel met a request already under way, and that the request was
    // not sent again.
    EXPECT_EQ(fake.request_count("POST", "/api/chat"), 1u) << "the request had reached the runtime";
    EXPECT_LT(returned_at - stopped_at.load(), 5s);  // the fake would hold the request forever

    // This replaces the stalled reply on the same path. Fifty lines at 20 ms apart last about a
    // second, so the stream is still running when the third token arrives.
    fake.on("POST", "/api/chat", FakeRuntime::stream_reply(FakeRuntime::token_lines(50), Framing::Chunked, 20ms));
    std::stop_source mid;
    std::vector<std::string> items;
    run_local_gateway(
        chat_request(fake.base_url()), {},
        [&](GatewayItem item) {
            if (std::holds_alternative<GatewayToken>(item)) {
                items.push_back("token");
                // Stopping inside the delivery of the third token fixes the moment exactly. From
                // another thread, the number of tokens before the stop would vary from run to run.
                if (items.size() == 3) mid.request_stop();
            } else if (auto* e = std::get_if<GatewayError>(&item)) {
                items.push_back(std::string(gateway_error_code(*e)));
            } else {
                items.push_back("done");
            }
            return true;
        },
        mid.get_token());
    // Nothing after the cancel, however many lines the read that held it brought.
    EXPECT_EQ(items, (Items{"token", "token", "token", "aborted"}));
}
