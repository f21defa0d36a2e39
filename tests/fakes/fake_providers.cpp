/*
 * Builds the providers' wire text and installs it as their default answers. Small static builders
 * make single frames, standard_turn lists them in stream order, and sse_reply turns the list into
 * a scripted reply; the search services go through json_reply with one fixed body. Each
 * constructor registers its answer for POST at kPath, and a later `on` can put another in its
 * place. The frame builders join strings without escaping, so the text, model and reason arguments
 * must already be valid inside a JSON string.
 */
#include "fakes/fake_providers.h"

#include "support/closed_endpoints.h"

namespace ormalux::testing {

Reply FakeProvider::sse_reply(const std::vector<std::string>& pieces, std::chrono::milliseconds pause, int status) {
    Reply r =
        Reply::head(status, {{"Content-Type", "text/event-stream; charset=utf-8"}, {"Cache-Control", "no-cache"}});
    // The pause also precedes the first piece: three pieces at 50 ms put the last one about 150 ms
    // after the head.
    for (const auto& p : pieces) r.pause(pause).send(p);
    return r;
}

Reply FakeProvider::json_reply(int status, const std::string& body, HeaderList headers) {
    // Added after the caller's headers without a check, so a Content-Type passed in `headers`
    // would appear twice.
    headers.emplace_back("Content-Type", "application/json");
    return Reply::with_body(status, body, std::move(headers));
}

// --- Anthropic Messages ------------------------------------------------------

FakeAnthropic::FakeAnthropic() { on("POST", kPath, sse_reply(standard_turn())); }

Endpoints FakeAnthropic::endpoints() const {
    // Starts from closed_endpoints() and changes one root, so the other services keep the
    // addresses set there.
    Endpoints e = closed_endpoints();
    e.anthropic_root = root();
    return e;
}

// The blank line ends the event. `data` has to stay on one line, since a line feed in it would
// start a new field of the event stream.
std::string FakeAnthropic::frame(const std::string& name, const std::string& data) {
    return "event: " + name + "\ndata: " + data + "\n\n";
}

// The usage here opens with 1 output token; message_delta gives the later count, 25 by default.
std::string FakeAnthropic::message_start(const std::string& model) {
    return frame("message_start",
                 R"({"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant","model":")" +
                     model + R"(","content":[],"stop_reason":null,"usage":{"input_tokens":10,"output_tokens":1}}})");
}

// The block opens with empty text. Its deltas and its stop frame must carry the same index to
// belong to it.
std::string FakeAnthropic::text_block_start(int index) {
    return frame("content_block_start", R"({"type":"content_block_start","index":)" + std::to_string(index) +
                                            R"(,"content_block":{"type":"text","text":""}})");
}

// To send a quote, pass it already escaped as \"; a bare one would end the JSON string early.
std::string FakeAnthropic::text_delta(int index, const std::string& text) {
    return frame("content_block_delta", R"({"type":"content_block_delta","index":)" + std::to_string(index) +
                                            R"(,"delta":{"type":"text_delta","text":")" + text + R"("}})");
}

std::string FakeAnthropic::block_stop(int index) {
    return frame("content_block_stop", R"({"type":"content_block_stop","index":)" + std::to_string(index) + "}");
}

std::string FakeAnthropic::message_delta(const std::string& stop_reason, int output_tokens) {
    return frame("message_delta", R"({"type":"message_delta","delta":{"stop_reason":")" + stop_reason +
                                      R"(","stop_sequence":null},"usage":{"output_tokens":)" +
                                      std::to_string(output_tokens) + "}}");
}

std::string FakeAnthropic::message_stop() { return frame("message_stop", R"({"type":"message_stop"})"); }

std::vector<std::string> FakeAnthropic::standard_turn() {
    // The ping sits inside the open text block, so a reader has to pass over an event that carries
    // no index while collecting "Hi".
    return {message_start(),     text_block_start(0), frame("ping", R"({"type":"ping"})"),
            text_delta(0, "Hi"), block_stop(0),       message_delta(),
            message_stop()};
}

// --- OpenAI-compatible chat completions --------------------------------------

FakeOpenAiCompatible::FakeOpenAiCompatible() { on("POST", kPath, sse_reply(standard_turn())); }

Endpoints FakeOpenAiCompatible::endpoints() const {
    Endpoints e = closed_endpoints();
    // Both roots lead to one server, so requests() mixes the calls of the two services.
    e.deepseek_root = root();
    e.kimi_root = root();
    return e;
}

std::string FakeOpenAiCompatible::frame(const std::string& data) { return "data: " + data + "\n\n"; }

std::string FakeOpenAiCompatible::text_chunk(const std::string& text, const std::string& model) {
    return frame(R"({"id":"c1","object":"chat.completion.chunk","created":1,"model":")" + model +
                 R"(","choices":[{"index":0,"delta":{"role":"assistant","content":")" + text +
                 R"("},"finish_reason":null}]})");
}

// Carries the usage in the same chunk as the finish reason, with an empty delta. The total is
// computed: 12 and 2 give 14.
std::string FakeOpenAiCompatible::finish_chunk(const std::string& reason, int prompt_tokens, int completion_tokens) {
    return frame(R"({"choices":[{"index":0,"delta":{},"finish_reason":")" + reason +
                 R"("}],"usage":{"prompt_tokens":)" + std::to_string(prompt_tokens) + R"(,"completion_tokens":)" +
                 std::to_string(completion_tokens) + R"(,"total_tokens":)" +
                 std::to_string(prompt_tokens + completion_tokens) + "}}");
}

// The end marker is not JSON, so a reader must recognize it before parsing the data.
std::string FakeOpenAiCompatible::done() { return "data: [DONE]\n\n"; }

std::vector<std::string> FakeOpenAiCompatible::standard_turn() {
    // The text is split over two chunks, so only a reader that joins them gets "Hello".
    return {text_chunk("Hel"), text_chunk("lo"), finish_chunk("stop"), done()};
}

// --- Brave LLM context -------------------------------------------------------

FakeBrave::FakeBrave() { on("POST", kPath, json_reply(200, standard_body(), {{"x-ratelimit-remaining", "42"}})); }

Endpoints FakeBrave::endpoints() const {
    Endpoints e = closed_endpoints();
    e.brave_root = root();
    return e;
}

std::string FakeBrave::standard_body() {
    // The first result mixes one usable snippet, "A", with null, an empty string, a number and an
    // array. The second has no title and no entry under sources. The key in sources repeats the
    // first URL exactly, capitals and port included.
    return R"({"grounding":{"generic":[{"url":"https://Example.COM:8443/a","title":"T","snippets":[null,"","A",5,[1,2]]},)"
           R"({"url":"https://b.example/x","snippets":["B"]}]},)"
           R"("sources":{"https://Example.COM:8443/a":{"title":"S","hostname":"example.com","age":"2 days ago"}}})";
}

// --- Tavily ------------------------------------------------------------------

FakeTavily::FakeTavily() { on("POST", kPath, json_reply(200, standard_body())); }

Endpoints FakeTavily::endpoints() const {
    Endpoints e = closed_endpoints();
    e.tavily_root = root();
    return e;
}

std::string FakeTavily::standard_body() {
    // Only the first result is complete. The second has an empty url, and the third has a mailto
    // address, no title and a whole-number score.
    return R"({"query":"q","results":[{"title":"T","url":"https://Host.Example:8443/p","content":"C","score":0.87,)"
           R"("favicon":"https://h/favicon.ico","published_date":"2024-01-02"},{"url":"","title":"dropped"},)"
           R"({"url":"mailto:a@b.c","score":1}],"usage":{"api_credits":2},"response_time":0.5})";
}

}  // namespace ormalux::testing
