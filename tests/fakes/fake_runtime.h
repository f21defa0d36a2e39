#pragma once
// Fake of the local model runtime on the loopback fake-server kit: /api/tags,
// /api/ps, /api/generate (non-streamed and streamed), /api/chat and /api/pull
// (streamed NDJSON, chunked or close-delimited), /api/embed (deterministic
// vectors) and /api/delete. Every answer can be replaced by
// scripted raw bytes, so tests decide byte splits, pauses, framing and stalls.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/endpoints.h"
#include "fakes/fake_server.h"

namespace ormalux::testing {

enum class Framing { Chunked, CloseDelimited };

class FakeRuntime {
public:
    // Serves the standard contents: one installed model "alpha:7b", the same
    // model loaded, non-streamed generate answering done ("load", or "unload"
    // for keep_alive 0), and streamed chat and generate of the tokens "Hel"
    // and "lo" ending with eval_count 42.
    // A pull streams standard_pull_lines(); a delete answers 200.
    FakeRuntime();

    FakeServer& server() { return server_; }
    uint16_t port() const { return server_.port(); }
    std::string base_url() const { return server_.url(); }
    Endpoints endpoints() const;  // the runtime address points here

    // Replaces the answer for a method and path.
    void on(const std::string& method, const std::string& path, Reply reply);
    void on(const std::string& method, const std::string& path, Handler handler);

    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    size_t request_count(const std::string& method, const std::string& path) const;

    // Reply builders.
    static Reply json_reply(int status, const std::string& body);
    // A streamed NDJSON answer: the head, then one piece per line, each after `pause`.
    static Reply stream_reply(const std::vector<std::string>& lines, Framing framing,
                              std::chrono::milliseconds pause = std::chrono::milliseconds(0), int status = 200);
    static std::string chat_line(const std::string& text);
    static std::string generate_line(const std::string& text);
    // The last line of a run: done true with eval_count (and `text`, which is not a token).
    static std::string done_line(uint64_t eval_count, const std::string& text = "");
    // A run of `count` one-word tokens and its done line: a stream long enough
    // to stop or stall in the middle.
    static std::vector<std::string> token_lines(int count);
    // One line of a pull stream (with its line feed); a zero count is left out.
    static std::string pull_line(const std::string& status, uint64_t total = 0, uint64_t completed = 0,
                                 const std::string& digest = "");
    // Manifest, two download lines (total 100, completed 40 then 100), success.
    static std::vector<std::string> standard_pull_lines();
    static std::string tags_body();
    // /api/embed answers every input with embed_vector(input, embed_dim()).
    void set_embed_dim(size_t dim) { embed_dim_ = dim; }
    size_t embed_dim() const { return embed_dim_; }
    // A vector fixed by the text alone, components in [-1, 1].
    static std::vector<float> embed_vector(std::string_view input, size_t dim);
    static std::string embed_body(const std::vector<std::vector<float>>& vectors);
    // The "input" texts of a recorded /api/embed request.
    static std::vector<std::string> embed_inputs(const RecordedRequest& req);
    static std::string ps_body(const std::vector<std::string>& names);

private:
    FakeServer server_;
    std::atomic<size_t> embed_dim_{8};
};

}  // namespace ormalux::testing
