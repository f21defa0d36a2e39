// The audit vault's speed: the cost of one seal on a day of 1,000 and of
// 100,000 lines (it should not grow with the day), and verification of a
// 100,000-line day beside `sha256sum` over the same file.
//
// The day is built line by line with the seal's own hash rule (sealing it
// through the writer would spend most of the run in the anchor's fsync).
// ORMALUX_BENCH_DIR chooses where the data folders live (default: the system
// temporary folder), so disk and tmpfs can both be measured.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>

#include "audit/chain_verify.h"
#include "audit/seal.h"
#include "util/files.h"
#include "util/hash.h"
#include "vault/vault_layout.h"

using namespace ormalux;
namespace fs = std::filesystem;

namespace {

fs::path bench_root() {
    const char* dir = std::getenv("ORMALUX_BENCH_DIR");
    fs::path root = (dir && *dir ? fs::path(dir) : fs::temp_directory_path()) / "ormalux-vault-bench";
    return root;
}

// A data folder whose today's chain holds `lines` sealed lines and whose
// anchor names the last; built once per size.
fs::path day_of(size_t lines) {
    static std::map<size_t, fs::path> made;
    if (auto it = made.find(lines); it != made.end()) return it->second;
    fs::path data = bench_root() / std::to_string(lines);
    fs::remove_all(data);
    const std::string today = vault::today_key();
    fs::path chain = vault::hot_file(data, vault::kAuditChain, today);
    fs::create_directories(chain.parent_path());
    std::string text;
    AuditLine l;
    l.device_hash = audit::device_hash();
    l.authenticator_hash = sha256_hex("local-unknown");
    l.active_model_hash = sha256_hex("model:none");
    l.route_model_hash = sha256_hex("route:local");
    l.payload_hash = sha256_hex("{}");
    l.risk_tier = "low";
    l.previous_hash = std::string(vault::kGenesisHash);
    int64_t ts = vault::now_ms_clamped();
    for (size_t i = 0; i < lines; ++i) {
        l.event_type = i % 3 ? "audit.inference.route_checked" : "audit.inference.started";
        l.timestamp_ms = static_cast<u128>(ts + static_cast<int64_t>(i));
        l.timestamp_hash = sha256_hex(std::to_string(ts + static_cast<int64_t>(i)));
        l.seal_hash = audit::compute_seal_hash(l);
        text += json::write_compact(l);
        text += '\n';
        l.previous_hash = l.seal_hash;
    }
    std::ofstream(chain, std::ios::binary) << text;
    std::ofstream(vault::hot_file(data, vault::kAuditAnchor, today), std::ios::binary) << l.seal_hash;
    made[lines] = data;
    return data;
}

void BM_Seal(benchmark::State& state) {
    const fs::path data = day_of(static_cast<size_t>(state.range(0)));
    AuditSealRequest request{"audit.bench.seal"};
    if (!audit::seal_audit_event(data, request).ok()) state.SkipWithError("seal failed");  // reads the day once
    for (auto _ : state) {
        auto r = audit::seal_audit_event(data, request);
        if (!r) state.SkipWithError(r.error().c_str());
    }
    state.counters["seals/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Seal)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond)->Iterations(500)->UseRealTime();

size_t chain_bytes(const fs::path& data) {
    return fs::file_size(vault::hot_file(data, vault::kAuditChain, vault::today_key()));
}

double seconds_of(auto&& fn) {
    auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool run_sha256sum(const fs::path& data) {
    std::string cmd =
        "sha256sum '" + vault::hot_file(data, vault::kAuditChain, vault::today_key()).string() + "' >/dev/null";
    return std::system(cmd.c_str()) == 0;
}

void BM_Verify100k(benchmark::State& state) {
    const fs::path data = day_of(100000);
    for (auto _ : state) {
        auto r = audit::verify_audit_vault(data);
        if (!r || !*r) state.SkipWithError("the day does not verify");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chain_bytes(data)));
}
BENCHMARK(BM_Verify100k)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_Sha256sum100k(benchmark::State& state) {
    const fs::path data = day_of(100000);
    for (auto _ : state)
        if (!run_sha256sum(data)) state.SkipWithError("sha256sum failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chain_bytes(data)));
}
BENCHMARK(BM_Sha256sum100k)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Both over the same file in each iteration: verify time / sha256sum time.
void BM_VerifyOverSha256sum(benchmark::State& state) {
    const fs::path data = day_of(100000);
    double verify = 0, reference = 0;
    for (auto _ : state) {
        verify += seconds_of([&] { benchmark::DoNotOptimize(audit::verify_audit_vault(data)); });
        reference += seconds_of([&] { run_sha256sum(data); });
    }
    state.counters["ratio"] = verify / reference;
}
BENCHMARK(BM_VerifyOverSha256sum)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
