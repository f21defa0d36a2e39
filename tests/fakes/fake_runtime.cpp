#include "fakes/fake_runtime.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace ormalux::testing {
namespace {

std::string json_text(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else out += static_cast<char>(c);
    }
    return out + "\"";
}

const char* reason_of(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

bool send_all(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Reads one request: the header block and as many body bytes as its
// Content-Length announces.
bool read_request(int fd, RuntimeRequest& req) {
    std::string data;
    char buf[65536];
    size_t head_end = std::string::npos;
    size_t need = 0;
    for (;;) {
        if (head_end == std::string::npos) {
            head_end = data.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                std::string lower = data.substr(0, head_end);
                std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
                size_t cl = lower.find("content-length:");
                size_t len = 0;
                if (cl != std::string::npos) len = std::stoul(lower.substr(cl + 15));
                need = head_end + 4 + len;
            }
        }
        if (head_end != std::string::npos && data.size() >= need) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        data.append(buf, static_cast<size_t>(n));
    }
    req.raw = data;
    size_t sp1 = data.find(' ');
    size_t sp2 = data.find(' ', sp1 + 1);
    req.method = data.substr(0, sp1);
    req.path = data.substr(sp1 + 1, sp2 - sp1 - 1);
    req.body = data.substr(head_end + 4);
    return true;
}

bool wants_stream(const RuntimeRequest& req) {
    return req.body.find("\"stream\":true") != std::string::npos;
}

}  // namespace

FakeRuntime::FakeRuntime() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(listen_fd_, 64) < 0)
        throw std::runtime_error("fake runtime: cannot listen on loopback");
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);

    on("GET /api/tags", json_reply(200, tags_body()));
    on("GET /api/ps", json_reply(200, ps_body({"alpha:7b"})));
    on("POST /api/generate", [](const RuntimeRequest& req) {
        if (wants_stream(req))
            return stream_reply({generate_line("Hel"), generate_line("lo"), done_line(42)}, Framing::Chunked);
        bool unload = req.body.find("\"keep_alive\":0") != std::string::npos;
        return json_reply(200, std::string(R"({"model":"alpha:7b","created_at":"2024-06-04T14:00:00Z","response":"","done":true,"done_reason":")") +
                                   (unload ? "unload" : "load") + "\"}");
    });
    on("POST /api/chat", stream_reply({chat_line("Hel"), chat_line("lo"), done_line(42)}, Framing::Chunked));
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeRuntime::~FakeRuntime() {
    stopping_ = true;
    cv_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    {
        std::lock_guard lock(mu_);
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
    ::close(listen_fd_);
}

std::string FakeRuntime::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

Endpoints FakeRuntime::endpoints() const {
    Endpoints e;
    e.runtime = base_url();
    return e;
}

void FakeRuntime::on(const std::string& method_path, Handler handler) {
    std::lock_guard lock(mu_);
    handlers_[method_path] = std::move(handler);
}

void FakeRuntime::on(const std::string& method_path, ScriptedReply reply) {
    on(method_path, [reply](const RuntimeRequest&) { return reply; });
}

std::vector<RuntimeRequest> FakeRuntime::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

size_t FakeRuntime::request_count(const std::string& method_path) const {
    std::lock_guard lock(mu_);
    return std::count_if(requests_.begin(), requests_.end(),
                         [&](const RuntimeRequest& r) { return r.method + " " + r.path == method_path; });
}

bool FakeRuntime::wait_ms(int ms) {
    std::unique_lock lock(mu_);
    return !cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_.load(); });
}

void FakeRuntime::accept_loop() {
    for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) return;
            continue;
        }
        std::lock_guard lock(mu_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void FakeRuntime::serve(int fd) {
    RuntimeRequest req;
    if (read_request(fd, req)) {
        Handler handler;
        {
            std::lock_guard lock(mu_);
            requests_.push_back(req);
            auto it = handlers_.find(req.method + " " + req.path);
            if (it != handlers_.end()) handler = it->second;
        }
        ScriptedReply reply = handler ? handler(req) : json_reply(404, R"({"error":"not found"})");
        bool alive = true;
        for (const auto& piece : reply.pieces) {
            if (piece.delay_ms > 0 && !wait_ms(piece.delay_ms)) { alive = false; break; }
            if (!send_all(fd, piece.bytes)) { alive = false; break; }
        }
        if (alive && reply.hold_open_ms > 0) {
            // Keep the connection until the client leaves, the fake stops or the time passes.
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.hold_open_ms);
            while (!stopping_ && std::chrono::steady_clock::now() < until) {
                pollfd pfd{fd, POLLIN, 0};
                if (::poll(&pfd, 1, 20) > 0) {
                    char b;
                    if (::recv(fd, &b, 1, MSG_DONTWAIT) <= 0) break;
                }
            }
        }
    }
    std::lock_guard lock(mu_);
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    ::close(fd);
}

ScriptedReply FakeRuntime::json_reply(int status, const std::string& body) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) +
                       "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n";
    return {{{head + body, 0}}};
}

ScriptedReply FakeRuntime::raw_reply(std::string bytes) { return {{{std::move(bytes), 0}}}; }

std::string FakeRuntime::chunked_body(const std::vector<std::string>& pieces) {
    std::string out;
    char size[32];
    for (const auto& p : pieces) {
        std::snprintf(size, sizeof size, "%zx\r\n", p.size());
        out += size + p + "\r\n";
    }
    return out + "0\r\n\r\n";
}

ScriptedReply FakeRuntime::stream_reply(const std::vector<std::string>& lines, Framing framing, int line_delay_ms,
                                        int status) {
    ScriptedReply r;
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) +
                       "\r\nContent-Type: application/x-ndjson\r\n";
    head += framing == Framing::Chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Connection: close\r\n\r\n";
    r.pieces.push_back({head, 0});
    char size[32];
    for (const auto& line : lines) {
        if (framing == Framing::Chunked) {
            std::snprintf(size, sizeof size, "%zx\r\n", line.size());
            r.pieces.push_back({size + line + "\r\n", line_delay_ms});
        } else {
            r.pieces.push_back({line, line_delay_ms});
        }
    }
    if (framing == Framing::Chunked) r.pieces.push_back({"0\r\n\r\n", 0});
    return r;
}

std::string FakeRuntime::chat_line(const std::string& text) {
    return R"({"model":"alpha:7b","created_at":"2024-06-04T14:00:00Z","message":{"role":"assistant","content":)" +
           json_text(text) + R"(},"done":false})" + "\n";
}

std::string FakeRuntime::generate_line(const std::string& text) {
    return R"({"model":"alpha:7b","created_at":"2024-06-04T14:00:00Z","response":)" + json_text(text) +
           R"(,"done":false})" + "\n";
}

std::string FakeRuntime::done_line(uint64_t eval_count, const std::string& text) {
    return R"({"model":"alpha:7b","created_at":"2024-06-04T14:00:00Z","message":{"role":"assistant","content":)" +
           json_text(text) + R"(},"response":)" + json_text(text) +
           R"(,"done":true,"done_reason":"stop","total_duration":1,"prompt_eval_count":5,"eval_count":)" +
           std::to_string(eval_count) + R"(,"eval_duration":1})" + "\n";
}

std::string FakeRuntime::tags_body() {
    return R"({"models":[{"name":"alpha:7b","model":"alpha:7b","modified_at":"2024-05-01T10:00:00Z","size":4109865159,"digest":"a80c4f17acd55265feec403c7aef86be0c25983ab279d83f3bcd3abbcb5b8b72","details":{"parent_model":"","format":"gguf","family":"llama","families":["llama"],"parameter_size":"7B","quantization_level":"Q4_0"}}]})";
}

std::string FakeRuntime::ps_body(const std::vector<std::string>& names) {
    std::string out = R"({"models":[)";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ",";
        out += R"({"name":)" + json_text(names[i]) + R"(,"model":)" + json_text(names[i]) +
               R"(,"size":5137025024,"digest":"a80c4f17acd55265feec403c7aef86be0c25983ab279d83f3bcd3abbcb5b8b72","details":{"parent_model":"","format":"gguf","family":"llama","families":["llama"],"parameter_size":"7B","quantization_level":"Q4_0"},"expires_at":"2024-06-04T14:38:31Z","size_vram":5137025024})";
    }
    return out + "]}";
}

}  // namespace ormalux::testing
