// One 1 GiB LFS blob from the fake hub into a fresh hub cache through our
// client (redirect to the CDN host, streamed to blobs/<etag>.incomplete with
// its SHA-256 checked, renamed, linked), beside `curl -s -o` of the same blob
// into the same folder, in the same run. Prints both rates, their ratio (goal
// >= 0.8) and the peak resident size, which must stay flat: the blob is never
// held in memory.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "bench_support.h"
#include "fakes/fake_hub.h"
#include "services/hf_hub/hf_pull.h"
#include "support/temp_dir.h"

namespace {

using namespace ormalux;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr size_t kBlock = 64 * 1024;
constexpr size_t kBlocks = 16384;  // 1 GiB
constexpr uint64_t kTotal = uint64_t{kBlock} * kBlocks;
const std::string kSha = "0123456789abcdef0123456789abcdef01234567";

testing::FakeHub& hub() {
    static testing::FakeHub* h = [] {
        auto* fake = new testing::FakeHub();
        std::string block(kBlock, '\0');
        for (size_t i = 0; i < kBlock; ++i) block[i] = static_cast<char>((i * 131) ^ (i >> 7));
        fake->add_repo("acme/big", kSha, {{"model.safetensors", block, kBlocks, true}});
        return fake;
    }();
    return *h;
}

// Events are counted, not kept.
class CountingApp : public AppHandle {
public:
    explicit CountingApp(fs::path data) : data_(std::move(data)) {}
    void emit_json(std::string_view, std::string) override { ++events; }
    std::optional<fs::path> save_dialog(const SaveDialogRequest&) override { return std::nullopt; }
    fs::path data_dir() const override { return data_; }
    fs::path resource_dir() const override { return {}; }
    Registries& registries() override { return registries_; }
    size_t events = 0;

private:
    fs::path data_;
    Registries registries_;
};

std::vector<double> ours, curls;  // MB/s per iteration

double mb_per_s(Clock::duration d) {
    return static_cast<double>(kTotal) / 1e6 / std::chrono::duration<double>(d).count();
}

long peak_rss_kib() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void BM_OurClient(benchmark::State& state) {
    records::HfPullModelRequest request{"big_model", "acme/big", "", "Big", kTotal, true, "mit"};
    for (auto _ : state) {
        testing::TempDir dir;
        ::setenv("HF_HOME", dir.path().c_str(), 1);
        CountingApp app(dir / "data");
        auto start = Clock::now();
        auto r = services::hf_hub::hf_pull_model(app, hub().endpoints(), request);
        auto took = Clock::now() - start;
        fs::path link = dir / "hub" / "models--acme--big" / "snapshots" / kSha / "model.safetensors";
        std::error_code ec;
        if (!r || fs::file_size(link, ec) != kTotal) {
            state.SkipWithError(r ? "wrong size" : r.error().msg.c_str());
            return;
        }
        ours.push_back(mb_per_s(took));
        state.counters["events"] = static_cast<double>(app.events);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_CurlTool(benchmark::State& state) {
    const std::string url = hub().cdn().url("/blobs/acme/big/model.safetensors");
    for (auto _ : state) {
        testing::TempDir dir;
        std::string out = (dir / "blob").string();
        auto took = bench::time_curl_download(url, out);
        std::error_code ec;
        if (!took || fs::file_size(out, ec) != kTotal) {
            state.SkipWithError("curl failed");
            return;
        }
        curls.push_back(mb_per_s(*took));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

// Alternating the two keeps a change of machine load from favouring either.
BENCHMARK(BM_OurClient)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlTool)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurClient)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlTool)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ::unsetenv("HF_HUB_CACHE");
    ::unsetenv("HF_ENDPOINT");
    hub();
    long rss_before = peak_rss_kib();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    double o = bench::median(ours), c = bench::median(curls);
    if (o > 0 && c > 0)
        std::printf(
            "hf_bench: our client %.0f MB/s (SHA-256 checked), curl -s -o %.0f MB/s, ratio %.2f (median of %zu "
            "runs each); peak RSS %ld KiB before, %ld KiB after 1 GiB downloads\n",
            o, c, o / c, ours.size(), rss_before, peak_rss_kib());
    benchmark::Shutdown();
    return 0;
}
