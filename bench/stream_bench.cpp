// 100,000 tokens from a loopback runtime stream through the inference gateway
// and the stream task to an application handle, beside reading the same
// stream with plain libcurl in the same run.
//
// Throughput: the server writes the whole stream as fast as it can.
// Latency: the server writes one line at a time, paced below both readers'
// capacity, each token carrying the steady-clock time of its write; a reader's
// latency per token is its receipt time minus that stamp, and the gateway's
// added latency (added_p50_us, added_p99_us on the gateway's latency row) is
// the difference of the two readers' percentiles.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/dispatcher.h"
#include "commands/inference/inference_commands.h"
#include "records/json/parse.h"
#include "services/host_registries.h"
#include "support/temp_dir.h"

using namespace ormalux;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kTokens = 100000;

// Server and readers run in one process and share this clock, so a stamp can be subtracted from a
// receipt time directly.
int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// A one-connection-at-a-time NDJSON runtime: every POST gets the token
// stream, anything else a 404.
class StreamServer {
public:
    // The port is left at zero, so the system picks a free one and getsockname reads it back for
    // url(). The socket listens before the thread starts, so a client that connects early waits in
    // the backlog.
    explicit StreamServer(std::chrono::nanoseconds pace) : pace_(pace) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { loop(); });
    }
    // The flag is set before the shutdown that wakes accept, so the loop sees it and ends. The
    // descriptor is closed only after the join, while no thread can still be using it.
    ~StreamServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    void loop() {
        while (!stop_) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            serve(c);
            ::close(c);
        }
    }
    // A send may take only part of the data, so this loops until all is out. MSG_NOSIGNAL turns a
    // client that hung up into a false return instead of a signal that would end the process.
    static bool send_all(int c, const std::string& s) {
        size_t off = 0;
        while (off < s.size()) {
            ssize_t n = ::send(c, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += static_cast<size_t>(n);
        }
        return true;
    }
    void serve(int c) {
        std::string req;
        char buf[4096];
        // The total request length stays unknown until the blank line after the headers arrives.
        // With that line at offset 120 and a Content-Length of 85, need becomes 120 + 4 + 85 =
        // 209, and reading goes on until the body is in.
        size_t need = std::string::npos;
        while (need == std::string::npos || req.size() < need) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            req.append(buf, static_cast<size_t>(n));
            size_t end = req.find("\r\n\r\n");
            if (end != std::string::npos && need == std::string::npos) {
                size_t cl = req.find("Content-Length: ");
                need = end + 4 + (cl != std::string::npos && cl < end ? std::stoul(req.substr(cl + 16)) : 0);
            }
        }
        if (req.rfind("POST ", 0) != 0) {
            send_all(c, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        // No length is sent: the body ends when loop() closes the connection after serve()
        // returns.
        send_all(c, "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nConnection: close\r\n\r\n");
        std::string batch;
        auto next = Clock::now();
        for (size_t i = 0; i < kTokens; ++i) {
            if (pace_.count()) {
                // Each due time is a fixed step from the last one, not from the current time, so a
                // late line is followed by quicker ones and the average rate holds. At 20 µs a
                // step, 100,000 tokens take about 2 seconds.
                while (Clock::now() < next) {
                }
                next += pace_;
            }
            batch +=
                R"({"model":"bench","created_at":"2024-06-04T14:00:00Z","message":{"role":"assistant","content":"t)";
            // In an unpaced run the stamp is taken when the line joins the batch, so its latency
            // includes the wait for up to 64 KiB to fill.
            batch += std::to_string(now_ns());
            batch += "\"},\"done\":false}\n";
            if (pace_.count() || batch.size() >= 65536) {
                if (!send_all(c, batch)) return;
                batch.clear();
            }
        }
        // The closing line has empty content, without the leading "t", so the plain reader does
        // not count it as a token.
        batch += R"({"model":"bench","message":{"role":"assistant","content":""},"done":true,"eval_count":)" +
                 std::to_string(kTokens) + "}\n";
        send_all(c, batch);
    }

    int fd_ = -1;
    uint16_t port_ = 0;
    std::chrono::nanoseconds pace_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// "t123" gives 123, and text without the leading "t" gives 0. The parse stops at the first
// non-digit, not at the end of the view, so a non-digit must follow the number in the underlying
// buffer.
int64_t stamp_of(std::string_view text) {
    return text.size() > 1 && text[0] == 't' ? std::strtoll(text.data() + 1, nullptr, 10) : 0;
}

// The page: takes each token event, notes its latency, wakes the bench at the closing event.
class BenchHandle : public AppHandle {
public:
    // Reserving room for a whole stream keeps reallocation out of the measured latencies.
    explicit BenchHandle(std::filesystem::path dir) : dir_(std::move(dir)) { latencies.reserve(kTokens); }
    // The clock is read after the payload is parsed, so parsing counts towards the latency. Tokens
    // are appended without the lock; the bench reads them only after wait_closed(), whose mutex
    // orders the two threads. Any type other than "token" counts as the end.
    void emit_json(std::string_view, std::string text) override {
        const json::Value payload = json::parse(text).value();
        const std::string& type = payload.find("type")->as_string();
        if (type == "token") {
            latencies.push_back(now_ns() - stamp_of(payload.find("text")->as_string()));
            return;
        }
        std::lock_guard lock(mu_);
        closed_ = true;
        cv_.notify_all();
    }
    // The flag, not the notification, carries the news, so a stream that closes before the wait
    // begins is not missed. It is cleared here for the next iteration.
    void wait_closed() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return closed_; });
        closed_ = false;
    }
    std::optional<std::filesystem::path> save_dialog(const SaveDialogRequest&) override { return std::nullopt; }
    std::filesystem::path data_dir() const override { return dir_; }
    std::filesystem::path resource_dir() const override { return {}; }
    app::ExportDestinations& export_destinations() override { return export_destinations_; }
    services::HostRegistries& registries() override { return registries_; }
    std::vector<int64_t> latencies;

private:
    std::filesystem::path dir_;
    app::ExportDestinations export_destinations_;
    services::HostRegistries registries_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool closed_ = false;
};

struct Percentiles {
    double p50_us = 0, p99_us = 0;
};
// The plain reader's latency of this run, which the gateway's is held against.
std::optional<Percentiles> g_plain_latency;

// Sorts the caller's vector in place. With 100,000 samples the percentiles are the entries at
// 50,000 and 99,000, divided by 1000 to turn nanoseconds into microseconds. The token count covers
// all iterations, the latencies only the last one.
Percentiles report(benchmark::State& state, size_t tokens, std::vector<int64_t>& latencies) {
    state.counters["tokens_per_s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
    if (latencies.empty()) return {};
    std::sort(latencies.begin(), latencies.end());
    Percentiles p{latencies[latencies.size() / 2] / 1000.0, latencies[latencies.size() * 99 / 100] / 1000.0};
    state.counters["p50_us"] = p.p50_us;
    state.counters["p99_us"] = p.p99_us;
    return p;
}

void gateway_run(benchmark::State& state, std::chrono::nanoseconds pace) {
    StreamServer server(pace);
    testing::TempDir dir;
    BenchHandle app(dir.path());
    bridge::Dispatcher dispatcher(app);
    Endpoints endpoints;
    endpoints.runtime = "http://127.0.0.1:9";  // the loaded-model probe fails fast
    commands::inference::register_inference_commands(dispatcher, endpoints);
    auto args = json::parse(R"({"request":{"model":"bench","baseUrl":")" + server.url() +
                            R"(","messages":[{"role":"user","content":"go"}]}})")
                    .value();
    size_t tokens = 0;
    for (auto _ : state) {
        app.latencies.clear();
        dispatcher.invoke("start_inference_stream", args, [](const bridge::Answer&) {});
        app.wait_closed();
        // The closing event can arrive while the stream task is still finishing, so the next
        // iteration waits for the dispatcher before it clears the latencies.
        dispatcher.wait_idle(std::chrono::seconds(30));
        tokens += app.latencies.size();
    }
    Percentiles p = report(state, tokens, app.latencies);
    // What the gateway adds over plain libcurl on the same paced stream.
    if (pace.count() && g_plain_latency) {
        state.counters["added_p50_us"] = p.p50_us - g_plain_latency->p50_us;
        state.counters["added_p99_us"] = p.p99_us - g_plain_latency->p99_us;
    }
}

// Chunks from libcurl do not follow line ends: of two and a half lines, two are handled and the
// half stays in the string until the rest arrives. Returning anything but the full byte count
// would make libcurl abort the transfer.
size_t on_curl_body(char* data, size_t size, size_t n, void* user) {
    auto* s = static_cast<std::pair<std::string, std::vector<int64_t>*>*>(user);
    s->first.append(data, size * n);
    size_t start = 0;
    for (;;) {
        size_t nl = s->first.find('\n', start);
        if (nl == std::string::npos) break;
        std::string_view line(s->first.data() + start, nl - start);
        size_t at = line.find("\"content\":\"t");
        // The offset of 11 skips the key, colon and opening quote but keeps the "t" that
        // stamp_of() looks for.
        if (at != std::string_view::npos) s->second->push_back(now_ns() - stamp_of(line.substr(at + 11)));
        start = nl + 1;
    }
    s->first.erase(0, start);
    return size * n;
}

void curl_run(benchmark::State& state, std::chrono::nanoseconds pace) {
    StreamServer server(pace);
    std::vector<int64_t> latencies;
    latencies.reserve(kTokens);
    size_t tokens = 0;
    // libcurl keeps only a pointer to the POST body, so this string must outlive each transfer.
    const std::string body =
        R"({"messages":[{"content":"go","role":"user"}],"model":"bench","options":{},"stream":true})";
    for (auto _ : state) {
        latencies.clear();
        // A fresh sink per transfer keeps a partial line from reaching the next stream.
        std::pair<std::string, std::vector<int64_t>*> sink{{}, &latencies};
        CURL* c = curl_easy_init();
        curl_easy_setopt(c, CURLOPT_URL, (server.url() + "/api/chat").c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_curl_body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
        curl_easy_perform(c);
        curl_slist_free_all(headers);
        curl_easy_cleanup(c);
        tokens += latencies.size();
    }
    Percentiles p = report(state, tokens, latencies);
    // Only the paced run is kept, since burst latencies mostly measure queueing.
    if (pace.count()) g_plain_latency = p;
}

// Zero also switches serve() to batched writes without waiting.
constexpr std::chrono::nanoseconds kBurst{0};
constexpr std::chrono::nanoseconds kPaced{20000};  // 50,000 tokens/s offered

void BM_Throughput_Gateway(benchmark::State& s) { gateway_run(s, kBurst); }
void BM_Throughput_PlainCurl(benchmark::State& s) { curl_run(s, kBurst); }
void BM_Latency_Gateway(benchmark::State& s) { gateway_run(s, kPaced); }
void BM_Latency_PlainCurl(benchmark::State& s) { curl_run(s, kPaced); }

}  // namespace

BENCHMARK(BM_Throughput_PlainCurl)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Throughput_Gateway)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// Registered before the gateway's latency run, which needs this result for its added_ counters and
// leaves them out if this one was filtered away.
BENCHMARK(BM_Latency_PlainCurl)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Latency_Gateway)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
