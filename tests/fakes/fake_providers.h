#pragma once
// Fakes of the outside providers on the loopback fake-server kit, one per
// service, each speaking the service's wire format:
// - FakeAnthropic: POST /v1/messages, an event-stream of "event:"/"data:" frames;
// - FakeOpenAiCompatible: POST /v1/chat/completions (DeepSeek and Kimi), "data:"
//   frames ending with "data: [DONE]";
// - FakeBrave: POST /res/v1/llm/context, a JSON reply with x-ratelimit-remaining;
// - FakeTavily: POST /search, a JSON reply.
// Each serves a standard success answer until a test replaces it with `on`;
// every reply can be scripted as raw byte pieces with pauses, so tests decide
// byte splits, line ends, stalls and refusals. endpoints() points the
// service's API root here (and only that one).
#include <chrono>
#include <string>
#include <vector>

#include "app/endpoints.h"
#include "fakes/fake_server.h"

namespace ormalux::testing {

class FakeProvider {
public:
    FakeServer& server() { return server_; }
    std::string root() const { return server_.url(); }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    void on(const std::string& method, const std::string& path, Reply reply) {
        server_.route(method, path, std::move(reply));
    }
    void on(const std::string& method, const std::string& path, Handler handler) {
        server_.route(method, path, std::move(handler));
    }

    // An event-stream answer: the head, then each piece as its own write,
    // `pause` apart; the body ends when the connection closes.
    static Reply sse_reply(const std::vector<std::string>& pieces,
                           std::chrono::milliseconds pause = std::chrono::milliseconds(0), int status = 200);
    static Reply json_reply(int status, const std::string& body, HeaderList headers = {});

protected:
    FakeServer server_;
};

class FakeAnthropic : public FakeProvider {
public:
    static constexpr const char* kPath = "/v1/messages";
    // Answers the standard turn: model "M", the text "Hi", end_turn, usage 10/25.
    FakeAnthropic();
    Endpoints endpoints() const;

    // "event: <name>\ndata: <data>\n\n"
    static std::string frame(const std::string& name, const std::string& data);
    static std::string message_start(const std::string& model = "M");
    static std::string text_block_start(int index);
    static std::string text_delta(int index, const std::string& text);
    static std::string block_stop(int index);
    static std::string message_delta(const std::string& stop_reason = "end_turn", int output_tokens = 25);
    static std::string message_stop();
    // The frames of the standard turn.
    static std::vector<std::string> standard_turn();
};

class FakeOpenAiCompatible : public FakeProvider {
public:
    static constexpr const char* kPath = "/v1/chat/completions";
    // Answers "Hel", "lo", finish "stop" with usage 12/2, then [DONE].
    FakeOpenAiCompatible();
    // Both the DeepSeek and the Kimi roots point here.
    Endpoints endpoints() const;

    // "data: <data>\n\n"
    static std::string frame(const std::string& data);
    static std::string text_chunk(const std::string& text, const std::string& model = "M");
    static std::string finish_chunk(const std::string& reason, int prompt_tokens = 12, int completion_tokens = 2);
    static std::string done();
    static std::vector<std::string> standard_turn();
};

class FakeBrave : public FakeProvider {
public:
    static constexpr const char* kPath = "/res/v1/llm/context";
    // Answers standard_body() with x-ratelimit-remaining 42.
    FakeBrave();
    Endpoints endpoints() const;
    static std::string standard_body();
};

class FakeTavily : public FakeProvider {
public:
    static constexpr const char* kPath = "/search";
    // Answers standard_body().
    FakeTavily();
    Endpoints endpoints() const;
    static std::string standard_body();
};

}  // namespace ormalux::testing
