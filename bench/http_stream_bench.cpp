// Streams 100 MB from the loopback fake through the HTTP wrapper and through
// the curl command-line tool against the same fake, and prints both rates and
// their ratio (the wrapper should keep at least 0.8 of curl's rate).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "fakes/fake_server.h"
#include "util/http.h"

namespace {

using ormalux::testing::FakeServer;
using ormalux::testing::Reply;
using Clock = std::chrono::steady_clock;

// With 1600 blocks of 65,536 bytes, a body is 104,857,600 bytes. The server announces that total
// and the wrapper's byte count is checked against it.
constexpr size_t kBlock = 64 * 1024;
constexpr size_t kBlocks = 1600;  // 100 MiB in all
constexpr size_t kTotal = kBlock * kBlocks;

// Built on the first call and never deleted, so the server outlives the benchmark runs and no
// static destructor has to stop it at exit. Both cases fetch from this one instance.
FakeServer& server() {
    static FakeServer* s = [] {
        auto* srv = new FakeServer();
        // The route is given one 64 KiB string and a repeat count rather than a 100 MiB body;
        // Content-Length has to match their product.
        srv->route("GET", "/blob",
                   Reply::head(200, {{"Content-Length", std::to_string(kTotal)}})
                       .send_repeated(std::string(kBlock, 'x'), kBlocks)
                       .keep_alive());
        return srv;
    }();
    return *s;
}

std::vector<double> wrapper_rates, curl_rates;  // MB/s per iteration

// Decimal megabytes: 104,857,600 bytes in 0.1 s come out as about 1049 MB/s.
double mb_per_s(Clock::duration d) {
    return static_cast<double>(kTotal) / 1e6 / std::chrono::duration<double>(d).count();
}

void BM_Wrapper(benchmark::State& state) {
    const std::string url = server().url("/blob");
    for (auto _ : state) {
        uint64_t bytes = 0;
        auto start = Clock::now();
        auto r = ormalux::http::send({.url = url}, {.on_body = [&](std::string_view piece) {
                                         bytes += piece.size();
                                         return true;
                                     }});
        auto took = Clock::now() - start;
        // A short transfer would count as kTotal bytes in too little time and inflate the rate, so
        // it ends the case before its figure is stored.
        if (!r || bytes != kTotal) {
            state.SkipWithError("transfer failed");
            return;
        }
        wrapper_rates.push_back(mb_per_s(took));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_CurlTool(benchmark::State& state) {
    const std::string url = server().url("/blob");
    for (auto _ : state) {
        auto took = ormalux::bench::time_curl_download(url, "/dev/null");
        if (!took) {
            state.SkipWithError("curl failed");
            return;
        }
        curl_rates.push_back(mb_per_s(*took));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

// Alternating the two keeps a change of machine load from favouring either.
BENCHMARK(BM_Wrapper)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlTool)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Wrapper)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlTool)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    double w = ormalux::bench::median(wrapper_rates), c = ormalux::bench::median(curl_rates);
    // Both medians have to be positive, which also keeps c from being a zero divisor. A full run
    // gives ten samples for each side, from two registrations of five iterations.
    if (w > 0 && c > 0) {
        std::printf(
            "http_stream: wrapper %.0f MB/s, curl -s -o /dev/null %.0f MB/s, ratio %.2f (median of %zu runs each)\n", w,
            c, w / c, wrapper_rates.size());
    }
    benchmark::Shutdown();
    return 0;
}
