// 100,000 text deltas of one Anthropic Messages turn through the whole
// external chat path (HTTP wrapper, event-stream decoder, event mapper,
// record writer, "external_chat_delta" emission to an in-memory AppHandle),
// beside reading the same bytes with plain libcurl in the same run.
//
// Throughput, deltas/s = deltas / time to the turn's end, twice: a raw
// loopback sender writes the whole turn, built beforehand, in large pieces,
// so the reader sets the pace (the relay's own ceiling; the plain reader
// only counts bytes); and the provider fake writes it from one prepared
// buffer through its own HTTP server, again faster than either reader.
// Both with deltas of 3 bytes, 100 bytes, 4 KB and 64 KB (100,000, 100,000,
// 10,000 and 625 of them). From the fake, plain libcurl reads a second time
// with the 128 KB receive buffer the chat path's HTTP wrapper asks for, much
// faster than libcurl's own 16 KB on large bodies, so that what the buffer
// gives is told apart from what the chat path's own work costs.
// Added latency: a paced sender writes one delta every few microseconds and
// notes when; a delta's latency is the time from its write to its emission
// (ours) or to the arrival of its last byte (plain libcurl). The figures
// printed are p50 and p99 of ours minus the same percentile of libcurl's
// (left out with --skip_latency).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "fakes/fake_providers.h"
#include "records/json/parse.h"
#include "services/external_chat/anthropic.h"
#include "services/host_registries.h"
#include "support/chat_deltas.h"

namespace {

using namespace ormalux;
using testing::FakeAnthropic;
using Clock = std::chrono::steady_clock;

constexpr size_t kDeltas = 100000;
constexpr auto kPace = std::chrono::microseconds(20);

std::string delta_text(size_t i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "d%06zu", i);
    return buf;
}

// Counts text deltas (and notes when each was emitted). A record's kind is
// its first member, so only the payload's first bytes are looked at: like
// the plain reader, which only counts bytes, the sink does not read the text
// again.
class TimingAppHandle : public AppHandle {
public:
    explicit TimingAppHandle(std::vector<Clock::time_point>* times) : times_(times) {}
    void emit_json(std::string_view, std::string payload) override {
        if (payload.starts_with(R"({"kind":"text_chunk")")) {
            if (times_ && deltas_ < times_->size()) (*times_)[deltas_] = Clock::now();
            ++deltas_;
        } else {
            ended_ = ended_ || payload.starts_with(R"({"kind":"stream_end")");
        }
    }
    std::optional<std::filesystem::path> save_dialog(const SaveDialogRequest&) override { return std::nullopt; }
    std::filesystem::path data_dir() const override { return "/nonexistent"; }
    std::filesystem::path resource_dir() const override { return "/nonexistent"; }
    app::ExportDestinations& export_destinations() override { return export_destinations_; }
    services::HostRegistries& registries() override { return registries_; }
    size_t deltas() const { return deltas_; }
    bool ended() const { return ended_; }

private:
    std::vector<Clock::time_point>* times_;
    size_t deltas_ = 0;
    bool ended_ = false;
    app::ExportDestinations export_destinations_;
    services::HostRegistries registries_;
};

services::external_chat::ChatSettings settings_for(const std::string& root) {
    services::external_chat::ChatSettings s;
    s.endpoints.anthropic_root = root;
    s.keys = testing::fixed_key_lookup("sk-bench");
    return s;
}

records::ExternalChatStartRequest turn() {
    return {.turn_id = "bench",
            .profile_id = "p",
            .provider_id = "claude",
            .model = "m",
            .messages = json::parse(R"([{"role":"user","content":"go"}])").value()};
}

// The receive buffer the chat path's HTTP wrapper asks libcurl for.
constexpr long kWrapperBuffer = 128 * 1024;

// Plain libcurl: POST, and hand every body piece to `on_bytes`; with
// libcurl's own receive buffer unless `buffer` is given.
template <class F>
bool curl_read(const std::string& url, F on_bytes, long buffer = 0) {
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "{}");
    if (buffer) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, buffer);
    auto cb = +[](char* data, size_t size, size_t n, void* user) -> size_t {
        (*static_cast<F*>(user))(size * n);
        return size * n;
    };
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, cb);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &on_bytes);
    CURLcode rc = curl_easy_perform(e);
    curl_easy_cleanup(e);
    return rc == CURLE_OK;
}

// --- the sender ----------------------------------------------------------------

// Serves one turn per call on a loopback socket of its own, after reading the
// request's head.
class LoopbackSender {
public:
    LoopbackSender() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 4);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~LoopbackSender() { close(fd_); }
    std::string root() const { return "http://127.0.0.1:" + std::to_string(port_); }
    size_t frame_size() const { return FakeAnthropic::text_delta(0, delta_text(0)).size(); }
    size_t head_size() const { return FakeAnthropic::message_start().size(); }

    // The whole response at once.
    void serve_whole(const std::string& response) {
        int c = accept_request();
        write_all(c, response);
        finish(c);
    }

    // The head and message_start, then delta i at start + i * kPace (noting
    // in `sent[i]` when it was written), then the end.
    void serve_paced(std::vector<Clock::time_point>& sent) {
        int c = accept_request();
        write_all(c, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n" +
                         FakeAnthropic::message_start());
        std::vector<std::string> frames(kDeltas);
        for (size_t i = 0; i < kDeltas; ++i) frames[i] = FakeAnthropic::text_delta(0, delta_text(i));
        auto start = Clock::now() + std::chrono::milliseconds(5);
        for (size_t i = 0; i < kDeltas; ++i) {
            auto due = start + i * kPace;
            while (Clock::now() < due) {
            }
            sent[i] = Clock::now();
            write_all(c, frames[i]);
        }
        write_all(c, FakeAnthropic::message_delta() + FakeAnthropic::message_stop());
        finish(c);
    }

private:
    int accept_request() {
        int c = accept(fd_, nullptr, nullptr);
        std::string req;
        char buf[4096];
        while (req.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0) break;
            req.append(buf, static_cast<size_t>(n));
        }
        return c;
    }
    static void finish(int c) {
        char buf[4096];
        shutdown(c, SHUT_WR);
        while (read(c, buf, sizeof buf) > 0) {
        }
        close(c);
    }
    static void write_all(int c, const std::string& s) {
        size_t done = 0;
        while (done < s.size()) {
            ssize_t n = ::write(c, s.data() + done, s.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    int fd_ = -1;
    uint16_t port_ = 0;
};

// --- throughput ----------------------------------------------------------------

// The text of every delta of a turn sent whole: `size` bytes of words.
std::string delta_of_size(size_t size) {
    if (size == 3) return "tok";
    std::string text;
    for (size_t i = 0; text.size() < size; ++i) text += "word" + std::to_string(i % 1000) + ' ';
    text.resize(size);
    return text;
}
// Fewer deltas when they are large, so that each turn stays about 40 MB.
size_t deltas_of_size(size_t size) { return size >= 1000 ? 40'960'000 / size : kDeltas; }

// The whole turn, head included, as one block of bytes: the sender writes it
// in large pieces, so the client, not the server, sets the pace.
const std::string& whole_turn(size_t size) {
    static std::map<size_t, std::string> made;
    std::string& s = made[size];
    if (!s.empty()) return s;
    s = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n" +
        FakeAnthropic::message_start();
    const std::string delta = FakeAnthropic::text_delta(0, delta_of_size(size));
    s.reserve(s.size() + deltas_of_size(size) * delta.size() + 256);
    for (size_t i = 0; i < deltas_of_size(size); ++i) s += delta;
    s += FakeAnthropic::message_delta() + FakeAnthropic::message_stop();
    return s;
}

// Deltas per second by delta size, each run's figure.
std::map<size_t, std::vector<double>> ours_rates, curl_rates;

void BM_ExternalStream(benchmark::State& state) {
    const auto size = static_cast<size_t>(state.range(0));
    LoopbackSender sender;
    auto settings = settings_for(sender.root());
    bench::CountsReport counts(state);
    for (auto _ : state) {
        std::thread t([&] { sender.serve_whole(whole_turn(size)); });
        TimingAppHandle app(nullptr);
        auto start = Clock::now();
        services::external_chat::stream_anthropic_messages(app, settings, turn(), {});
        auto took = std::chrono::duration<double>(Clock::now() - start).count();
        t.join();
        if (app.deltas() != deltas_of_size(size) || !app.ended()) {
            state.SkipWithError("the turn did not stream every delta");
            return;
        }
        ours_rates[size].push_back(deltas_of_size(size) / took);
    }
}

void BM_PlainLibcurl(benchmark::State& state) {
    const auto size = static_cast<size_t>(state.range(0));
    LoopbackSender sender;
    const std::string url = sender.root() + FakeAnthropic::kPath;
    bench::CountsReport counts(state);
    for (auto _ : state) {
        std::thread t([&] { sender.serve_whole(whole_turn(size)); });
        size_t bytes = 0;
        auto start = Clock::now();
        bool read = curl_read(url, [&](size_t n) { bytes += n; });
        auto took = std::chrono::duration<double>(Clock::now() - start).count();
        t.join();
        if (!read) {
            state.SkipWithError("curl failed");
            return;
        }
        curl_rates[size].push_back(deltas_of_size(size) / took);
    }
}

// The same turn from the provider fake, its events after message_start made
// once into one buffer that the fake writes in large pieces: like the raw
// sender above, it can send faster than either reader, so the reader sets
// the pace here too, through the fake's own HTTP server.
FakeAnthropic& provider_fake(size_t size) {
    static std::map<size_t, FakeAnthropic*> fakes;
    FakeAnthropic*& fake = fakes[size];
    if (!fake) {
        fake = new FakeAnthropic();
        const std::string delta = FakeAnthropic::text_delta(0, delta_of_size(size));
        auto events = std::make_shared<std::string>();
        events->reserve(deltas_of_size(size) * delta.size() + 256);
        for (size_t i = 0; i < deltas_of_size(size); ++i) *events += delta;
        *events += FakeAnthropic::message_delta() + FakeAnthropic::message_stop();
        testing::Reply r = testing::FakeProvider::sse_reply({FakeAnthropic::message_start()});
        r.send_shared(std::move(events));
        fake->on("POST", FakeAnthropic::kPath, r);
    }
    return *fake;
}

std::map<size_t, std::vector<double>> ours_from_fake, curl_from_fake;

void BM_ExternalStreamFromTheFake(benchmark::State& state) {
    const auto size = static_cast<size_t>(state.range(0));
    auto settings = settings_for(provider_fake(size).root());
    bench::CountsReport counts(state);
    for (auto _ : state) {
        TimingAppHandle app(nullptr);
        auto start = Clock::now();
        services::external_chat::stream_anthropic_messages(app, settings, turn(), {});
        auto took = std::chrono::duration<double>(Clock::now() - start).count();
        if (app.deltas() != deltas_of_size(size) || !app.ended()) {
            state.SkipWithError("the turn did not stream every delta");
            return;
        }
        ours_from_fake[size].push_back(deltas_of_size(size) / took);
    }
}

// Plain libcurl from the fake, with its own receive buffer (`buffer` 0) or
// with the one the wrapper asks for, so that the difference the buffer makes
// is seen apart from the chat path's own work.
void plain_libcurl_from_the_fake(benchmark::State& state, long buffer, std::map<size_t, std::vector<double>>& rates) {
    const auto size = static_cast<size_t>(state.range(0));
    const std::string url = provider_fake(size).root() + FakeAnthropic::kPath;
    bench::CountsReport counts(state);
    for (auto _ : state) {
        size_t bytes = 0;
        auto start = Clock::now();
        if (!curl_read(
                url, [&](size_t n) { bytes += n; }, buffer)) {
            state.SkipWithError("curl failed");
            return;
        }
        rates[size].push_back(deltas_of_size(size) / std::chrono::duration<double>(Clock::now() - start).count());
    }
}

std::map<size_t, std::vector<double>> curl_same_buffer_from_fake;

void BM_PlainLibcurlFromTheFake(benchmark::State& state) { plain_libcurl_from_the_fake(state, 0, curl_from_fake); }
void BM_PlainLibcurlSameBufferFromTheFake(benchmark::State& state) {
    plain_libcurl_from_the_fake(state, kWrapperBuffer, curl_same_buffer_from_fake);
}

// Each pair twice, alternating, so that neither side has the machine's quiet moments to itself.
#define BY_DELTA_SIZE(fn) \
    BENCHMARK(fn)->Arg(3)->Arg(100)->Arg(4096)->Arg(65536)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond)
BY_DELTA_SIZE(BM_ExternalStream);
BY_DELTA_SIZE(BM_PlainLibcurl);
BY_DELTA_SIZE(BM_ExternalStreamFromTheFake);
BY_DELTA_SIZE(BM_PlainLibcurlFromTheFake);
BY_DELTA_SIZE(BM_PlainLibcurlSameBufferFromTheFake);
BY_DELTA_SIZE(BM_ExternalStream);
BY_DELTA_SIZE(BM_PlainLibcurl);
BY_DELTA_SIZE(BM_ExternalStreamFromTheFake);
BY_DELTA_SIZE(BM_PlainLibcurlFromTheFake);
BY_DELTA_SIZE(BM_PlainLibcurlSameBufferFromTheFake);

// --- latency -------------------------------------------------------------------

std::vector<double> latencies_us(const std::vector<Clock::time_point>& sent,
                                 const std::vector<Clock::time_point>& seen) {
    std::vector<double> out;
    for (size_t i = 0; i < kDeltas; ++i)
        out.push_back(std::chrono::duration<double, std::micro>(seen[i] - sent[i]).count());
    std::sort(out.begin(), out.end());
    return out;
}

double at(const std::vector<double>& sorted, double q) {
    return sorted.empty() ? 0 : sorted[static_cast<size_t>(q * (sorted.size() - 1))];
}

void measure_latency() {
    LoopbackSender sender;
    std::vector<Clock::time_point> sent(kDeltas), ours(kDeltas), curl(kDeltas);
    {
        std::thread t([&] { sender.serve_paced(sent); });
        TimingAppHandle app(&ours);
        services::external_chat::stream_anthropic_messages(app, settings_for(sender.root()), turn(), {});
        t.join();
        if (app.deltas() != kDeltas) {
            std::printf("external_stream latency: the paced turn lost deltas\n");
            return;
        }
    }
    auto ours_us = latencies_us(sent, ours);
    {
        std::thread t([&] { sender.serve_paced(sent); });
        const size_t head = sender.head_size(), frame = sender.frame_size();
        size_t bytes = 0, next = 0;
        curl_read(sender.root() + FakeAnthropic::kPath, [&](size_t n) {
            bytes += n;
            auto now = Clock::now();
            while (next < kDeltas && bytes >= head + (next + 1) * frame) curl[next++] = now;
        });
        t.join();
    }
    auto curl_us = latencies_us(sent, curl);
    std::printf(
        "external_stream latency per delta (paced every %lld us): ours p50 %.1f us p99 %.1f us; plain libcurl p50 "
        "%.1f us p99 %.1f us; added p50 %.1f us p99 %.1f us\n",
        static_cast<long long>(kPace.count()), at(ours_us, 0.5), at(ours_us, 0.99), at(curl_us, 0.5), at(curl_us, 0.99),
        at(ours_us, 0.5) - at(curl_us, 0.5), at(ours_us, 0.99) - at(curl_us, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // --skip_latency leaves out the paced run, so that an instruction count
    // of the throughput runs (under callgrind, say) holds nothing else.
    bool latency = true;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--skip_latency") {
            latency = false;
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            break;
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    auto print_rates = [](const char* sent, const std::vector<double>& ours, const std::vector<double>& curl) {
        double o = bench::median(ours), c = bench::median(curl);
        if (o > 0 && c > 0)
            std::printf(
                "external_stream, %s: %.0f deltas/s through the chat path, plain libcurl reads the same bytes at "
                "%.0f deltas/s (ratio %.2f; median of %zu runs each)\n",
                sent, o, c, o / c, ours.size());
    };
    for (const auto& [size, rates] : ours_rates)
        print_rates(("sent whole, " + std::to_string(size) + "-byte deltas").c_str(), rates, curl_rates[size]);
    for (const auto& [size, rates] : ours_from_fake) {
        print_rates(("from the provider fake, " + std::to_string(size) + "-byte deltas").c_str(), rates,
                    curl_from_fake[size]);
        print_rates(("from the provider fake, " + std::to_string(size) +
                     "-byte deltas, plain libcurl with the wrapper's 128 KB receive buffer")
                        .c_str(),
                    rates, curl_same_buffer_from_fake[size]);
    }
    if (latency) measure_latency();
    benchmark::Shutdown();
    return 0;
}
