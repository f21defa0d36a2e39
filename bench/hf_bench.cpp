// One 1 GiB LFS blob from the fake hub into a fresh hub cache through our
// client (redirect to the CDN host, streamed to blobs/<etag>.incomplete with
// its SHA-256 checked, renamed, linked), beside `curl -s -o` of the same blob
// into the same folder, in the same run. Prints both rates, their ratio (goal
// >= 0.8) and the peak resident size, which must stay flat: the blob is never
// held in memory. A third figure, curl followed by an fsync of its file, is
// the reference for what making the blob durable would cost on this disk
// (neither our client nor plain curl waits for the disk).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "bench_support.h"
#include "fakes/fake_hub.h"
#include "services/hf_hub/hf_pull.h"
#include "services/host_registries.h"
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
    app::ExportDestinations& export_destinations() override { return export_destinations_; }
    services::HostRegistries& registries() override { return registries_; }
    size_t events = 0;

private:
    fs::path data_;
    app::ExportDestinations export_destinations_;
    services::HostRegistries registries_;
};

std::vector<double> ours, curls, synced_curls;  // MB/s per iteration

double mb_per_s(Clock::duration d) {
    return static_cast<double>(kTotal) / 1e6 / std::chrono::duration<double>(d).count();
}

long peak_rss_kib() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// A run's folder. Its removal and the disk work that follows it (the
// written-out blocks of a synced blob are discarded) happen outside the timed
// part and are over before the next run starts, so no run pays for the one
// before it.
struct Scratch {
    explicit Scratch(benchmark::State& s) : state(s) {}
    ~Scratch() {
        state.PauseTiming();
        dir.reset();
        ::sync();
        state.ResumeTiming();
    }
    benchmark::State& state;
    std::optional<testing::TempDir> dir{std::in_place};
};

void BM_OurClient(benchmark::State& state) {
    records::HfPullModelRequest request{"big_model", "acme/big", "", "Big", kTotal, true, "mit"};
    for (auto _ : state) {
        Scratch scratch(state);
        const testing::TempDir& dir = *scratch.dir;
        ::setenv("HF_HOME", dir.path().c_str(), 1);
        CountingApp app(dir / "data");
        auto start = Clock::now();
        auto r = services::hf_hub::hf_pull_model(app, {app.registries().hub_downloads, app.registries().local_work},
                                                 hub().endpoints(), request);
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

// `sync`: the file is fsynced before the clock stops.
void curl_runs(benchmark::State& state, bool sync, std::vector<double>& rates) {
    const std::string url = hub().cdn().url("/blobs/acme/big/model.safetensors");
    for (auto _ : state) {
        Scratch scratch(state);
        const testing::TempDir& dir = *scratch.dir;
        std::string out = (dir / "blob").string();
        auto start = Clock::now();
        bool ok = bench::time_curl_download(url, out).has_value();
        if (ok && sync) {
            int fd = ::open(out.c_str(), O_RDONLY | O_CLOEXEC);
            ok = fd >= 0 && ::fsync(fd) == 0;
            if (fd >= 0) ::close(fd);
        }
        auto took = Clock::now() - start;
        std::error_code ec;
        if (!ok || fs::file_size(out, ec) != kTotal) {
            state.SkipWithError("curl failed");
            return;
        }
        rates.push_back(mb_per_s(took));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_CurlTool(benchmark::State& state) { curl_runs(state, false, curls); }
void BM_CurlToolThenFsync(benchmark::State& state) { curl_runs(state, true, synced_curls); }

// Alternating them keeps a change of machine load from favouring one.
BENCHMARK(BM_OurClient)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlTool)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlToolThenFsync)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurClient)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlTool)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlToolThenFsync)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ::unsetenv("HF_HUB_CACHE");
    ::unsetenv("HF_ENDPOINT");
    hub();
    long rss_before = peak_rss_kib();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    double o = bench::median(ours), c = bench::median(curls), cs = bench::median(synced_curls);
    if (o > 0 && c > 0)
        std::printf(
            "hf_bench: our client %.0f MB/s (SHA-256 checked), curl -s -o %.0f MB/s, ratio %.2f (median of %zu "
            "runs each); peak RSS %ld KiB before, %ld KiB after 1 GiB downloads\n",
            o, c, o / c, ours.size(), rss_before, peak_rss_kib());
    if (cs > 0 && c > 0)
        std::printf("hf_bench: curl -s -o then fsync %.0f MB/s, %.2f of plain curl's rate\n", cs, cs / c);
    benchmark::Shutdown();
    return 0;
}
