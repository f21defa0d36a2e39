#pragma once
// Fake of the local model runtime on 127.0.0.1 at a random port: /api/tags,
// /api/ps, /api/generate and /api/chat, answered from scripted raw bytes so that
// tests decide every byte split, delay, framing and stall. Each request is
// recorded raw.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/endpoints.h"

namespace ormalux::testing {

struct RuntimeRequest {
    std::string raw;  // request line, headers and body as received
    std::string method;
    std::string path;
    std::string body;
};

struct ReplyPiece {
    std::string bytes;
    int delay_ms = 0;  // waited before these bytes are written
};

struct ScriptedReply {
    std::vector<ReplyPiece> pieces;
    // After the last piece the connection is kept open this long (or until the
    // client goes away or the fake stops) before it is closed.
    int hold_open_ms = 0;
};

enum class Framing { Chunked, CloseDelimited };

class FakeRuntime {
public:
    using Handler = std::function<ScriptedReply(const RuntimeRequest&)>;

    // Serves the standard contents: one installed model "alpha:7b", the same
    // model loaded, non-streamed generate answering done, and streamed chat and
    // generate of the tokens "Hel", "lo" with eval_count 42.
    FakeRuntime();
    ~FakeRuntime();
    FakeRuntime(const FakeRuntime&) = delete;
    FakeRuntime& operator=(const FakeRuntime&) = delete;

    uint16_t port() const { return port_; }
    std::string base_url() const;
    Endpoints endpoints() const;  // the runtime field points here

    // Replaces the answer for "METHOD /path" (for example "GET /api/ps").
    void on(const std::string& method_path, Handler handler);
    void on(const std::string& method_path, ScriptedReply reply);

    std::vector<RuntimeRequest> requests() const;
    size_t request_count(const std::string& method_path) const;

    // Reply builders.
    static ScriptedReply json_reply(int status, const std::string& body);
    static ScriptedReply raw_reply(std::string bytes);
    static std::string chunked_body(const std::vector<std::string>& pieces);
    // A streamed NDJSON answer, one line per piece, each written after `line_delay_ms`.
    static ScriptedReply stream_reply(const std::vector<std::string>& lines, Framing framing,
                                      int line_delay_ms = 0, int status = 200);
    static std::string chat_line(const std::string& text);
    static std::string generate_line(const std::string& text);
    static std::string done_line(uint64_t eval_count, const std::string& text = "");
    static std::string tags_body();
    static std::string ps_body(const std::vector<std::string>& names);

private:
    void accept_loop();
    void serve(int fd);
    bool wait_ms(int ms);  // false once the fake is stopping

    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::string, Handler> handlers_;
    std::vector<RuntimeRequest> requests_;
    std::vector<int> open_fds_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace ormalux::testing
