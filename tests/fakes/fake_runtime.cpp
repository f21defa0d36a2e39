/*
 * Stands in for a model runtime by registering a default answer for each route and offering the
 * builders those answers are made of. Line builders produce single NDJSON records, and
 * stream_reply wraps a list of them in the chosen framing. Generate and embed use handlers because
 * their answers depend on the request body; the other routes get a fixed reply. The embed handler
 * shares embed_dim_ with the test, which may change it between requests.
 */
#include "fakes/fake_runtime.h"

#include <cstdio>

#include "records/json/parse.h"
#include "util/hash.h"

namespace ormalux::testing {
namespace {

std::string json_text(const std::string& s) {
    std::string out = "\"";
    // Unsigned, so that bytes of UTF-8 text are not taken for control characters and pass through
    // unchanged.
    for (unsigned char c : s) {
        if (c == '"')
            out += "\\\"";
        else if (c == '\\')
            out += "\\\\";
        else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

// A plain text search, not a parse: "stream": true with a space after the colon counts as not
// streamed.
bool wants_stream(const RecordedRequest& req) { return req.body.find("\"stream\":true") != std::string::npos; }

}  // namespace

FakeRuntime::FakeRuntime() {
    on("GET", "/api/tags", json_reply(200, tags_body()));
    on("GET", "/api/ps", json_reply(200, ps_body({"alpha:7b"})));
    on("POST", "/api/generate", [](const RecordedRequest& req) {
        if (wants_stream(req))
            return stream_reply({generate_line("Hel"), generate_line("lo"), done_line(42)}, Framing::Chunked);
        // Matched on the raw text as well, so the field must be written without a space. This only
        // changes done_reason.
        bool unload = req.body.find("\"keep_alive\":0") != std::string::npos;
        return json_reply(
            200,
            std::string(
                R"({"model":"alpha:7b","created_at":"2024-06-04T14:00:00Z","response":"","done":true,"done_reason":")") +
                (unload ? "unload" : "load") + "\"}");
    });
    on("POST", "/api/chat", stream_reply({chat_line("Hel"), chat_line("lo"), done_line(42)}, Framing::Chunked));
    // embed_dim_ is read anew for each input, so set_embed_dim works without registering the route
    // again.
    on("POST", "/api/embed", [this](const RecordedRequest& req) {
        std::vector<std::vector<float>> vectors;
        for (const auto& input : embed_inputs(req)) vectors.push_back(embed_vector(input, embed_dim_));
        return json_reply(200, embed_body(vectors));
    });
    on("POST", "/api/pull", stream_reply(standard_pull_lines(), Framing::Chunked));
    on("DELETE", "/api/delete", Reply::with_body(200, ""));
}

// Each hash gives 64 hex digits, hence 16 components of four digits; longer vectors go on with the
// hash of the previous hex text. "0000" becomes -1 and "ffff" becomes 65535 / 32767.5 - 1 = 1. A
// shorter vector is therefore the beginning of a longer one for the same input.
std::vector<float> FakeRuntime::embed_vector(std::string_view input, size_t dim) {
    std::vector<float> v;
    std::string seed = sha256_hex(input);
    while (v.size() < dim) {
        for (size_t i = 0; i + 4 <= seed.size() && v.size() < dim; i += 4)
            v.push_back(static_cast<float>(std::stoi(seed.substr(i, 4), nullptr, 16)) / 32767.5f - 1.0f);
        seed = sha256_hex(seed);
    }
    return v;
}

std::string FakeRuntime::embed_body(const std::vector<std::vector<float>>& vectors) {
    std::string out = R"({"model":"nomic-embed-text","embeddings":[)";
    char buf[32];
    for (size_t i = 0; i < vectors.size(); ++i) {
        out += i ? ",[" : "[";
        for (size_t j = 0; j < vectors[i].size(); ++j) {
            // Nine significant digits are enough to bring a float back exactly, so a test can
            // compare parsed values with embed_vector's.
            std::snprintf(buf, sizeof buf, j ? ",%.9g" : "%.9g", vectors[i][j]);
            out += buf;
        }
        out += "]";
    }
    return out + R"(],"total_duration":1,"load_duration":1,"prompt_eval_count":1})";
}

std::vector<std::string> FakeRuntime::embed_inputs(const RecordedRequest& req) {
    std::vector<std::string> out;
    auto body = json::parse(req.body);
    // A body that does not parse gives no inputs, and the embed route then answers 200 with an
    // empty list. The same happens when "input" is a single string, because only arrays are read.
    if (!body) return out;
    if (const json::Value* input = body->find("input"); input && input->is_array())
        for (const auto& v : input->as_array())
            if (v.is_string()) out.push_back(v.as_string());
    return out;
}

Endpoints FakeRuntime::endpoints() const {
    Endpoints e;
    e.runtime = base_url();
    return e;
}

void FakeRuntime::on(const std::string& method, const std::string& path, Reply reply) {
    server_.route(method, path, std::move(reply));
}

void FakeRuntime::on(const std::string& method, const std::string& path, Handler handler) {
    server_.route(method, path, std::move(handler));
}

size_t FakeRuntime::request_count(const std::string& method, const std::string& path) const {
    size_t n = 0;
    // The comparison yields 0 or 1, added per request. Method and path must match exactly.
    for (const auto& r : server_.requests()) n += r.method == method && r.path == path;
    return n;
}

Reply FakeRuntime::json_reply(int status, const std::string& body) {
    return Reply::with_body(status, body, {{"Content-Type", "application/json; charset=utf-8"}});
}

Reply FakeRuntime::stream_reply(const std::vector<std::string>& lines, Framing framing, std::chrono::milliseconds pause,
                                int status) {
    HeaderList headers = {{"Content-Type", "application/x-ndjson"}};
    // The framing is announced here and has to agree with how the lines are sent below. Without
    // chunks the closing connection marks the end of the body.
    if (framing == Framing::Chunked)
        headers.emplace_back("Transfer-Encoding", "chunked");
    else
        headers.emplace_back("Connection", "close");
    Reply r = Reply::head(status, headers);
    for (const auto& line : lines) {
        // Also waits before the first line, so the head arrives ahead of any data.
        r.pause(pause);
        if (framing == Framing::Chunked)
            r.chunk(line);
        else
            r.send(line);
    }
    // Without the closing chunk a client would take the stream as cut off.
    if (framing == Framing::Chunked) r.last_chunk();
    return r;
}

// The line feed ends the record. One inside `text` is escaped by json_text, so a record never
// spreads over two lines.
std::string FakeRuntime::chat_line(const std::string& text) {
    return R"({"model":"alpha:7b","created_at":"2024-06-04T14:00:00Z","message":{"role":"assistant","content":)" +
           json_text(text) + R"(},"done":false})" + "\n";
}

std::string FakeRuntime::generate_line(const std::string& text) {
    return R"({"model":"alpha:7b","created_at":"2024-06-04T14:00:00Z","response":)" + json_text(text) +
           R"(,"done":false})" + "\n";
}

// Puts the text both under message and under response, so one closing line serves chat and
// generate streams alike.
std::string FakeRuntime::done_line(uint64_t eval_count, const std::string& text) {
    return R"({"model":"alpha:7b","created_at":"2024-06-04T14:00:00Z","message":{"role":"assistant","content":)" +
           json_text(text) + R"(},"response":)" + json_text(text) +
           R"(,"done":true,"done_reason":"stop","total_duration":1,"prompt_eval_count":5,"eval_count":)" +
           std::to_string(eval_count) + R"(,"eval_duration":1})" + "\n";
}

// pull_line("success") gives just {"status":"success"} and a line feed. As zeros are dropped, a
// download at 0 of 100 shows a total and no completed field.
std::string FakeRuntime::pull_line(const std::string& status, uint64_t total, uint64_t completed,
                                   const std::string& digest) {
    std::string out = R"({"status":)" + json_text(status);
    if (!digest.empty()) out += R"(,"digest":)" + json_text(digest);
    if (total) out += R"(,"total":)" + std::to_string(total);
    if (completed) out += R"(,"completed":)" + std::to_string(completed);
    return out + "}\n";
}

std::vector<std::string> FakeRuntime::token_lines(int count) {
    // `count` becomes a vector size and must not be negative. A count of 3 yields four lines, the
    // last reporting eval_count 3.
    std::vector<std::string> lines(count, chat_line("t"));
    lines.push_back(done_line(static_cast<uint64_t>(count)));
    return lines;
}

std::vector<std::string> FakeRuntime::standard_pull_lines() {
    return {pull_line("pulling manifest"), pull_line("pulling 8eeb52dfb3bb", 100, 40, "sha256:8eeb52dfb3bb"),
            pull_line("pulling 8eeb52dfb3bb", 100, 100, "sha256:8eeb52dfb3bb"), pull_line("success")};
}

std::string FakeRuntime::tags_body() {
    // The digest is the one ps_body uses, so the installed and the loaded "alpha:7b" agree.
    return R"({"models":[{"name":"alpha:7b","model":"alpha:7b","modified_at":"2024-05-01T10:00:00Z","size":4109865159,"digest":"a80c4f17acd55265feec403c7aef86be0c25983ab279d83f3bcd3abbcb5b8b72","details":{"parent_model":"","format":"gguf","family":"llama","families":["llama"],"parameter_size":"7B","quantization_level":"Q4_0"}}]})";
}

// Every name gets the same digest and sizes, with size_vram equal to size. An empty list gives
// {"models":[]}, a runtime with nothing loaded.
std::string FakeRuntime::ps_body(const std::vector<std::string>& names) {
    std::string out = R"({"models":[)";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ",";
        out +=
            R"({"name":)" + json_text(names[i]) + R"(,"model":)" + json_text(names[i]) +
            R"(,"size":5137025024,"digest":"a80c4f17acd55265feec403c7aef86be0c25983ab279d83f3bcd3abbcb5b8b72","details":{"parent_model":"","format":"gguf","family":"llama","families":["llama"],"parameter_size":"7B","quantization_level":"Q4_0"},"expires_at":"2024-06-04T14:38:31Z","size_vram":5137025024})";
    }
    return out + "]}";
}

}  // namespace ormalux::testing
