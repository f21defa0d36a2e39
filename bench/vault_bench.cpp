// The audit vault's speed: the cost of one seal on a day of 1,000 and of
// 100,000 lines (it should not grow with the day), and verification of a
// 100,000-line day beside `sha256sum` over the same file. Verification and
// `sha256sum` also run side by side as programs of their own over days of
// 100,000 and 1,000,000 lines, for the time and the peak memory of each (this
// program runs the verification when started as `vault_bench --verify-day DIR`).
// The first reading of a day in a process, the start-up's roll-forward and the
// first seal, runs the same way over days of 1,000,000 and 2,000,000 lines,
// beside `wc -l` over the file (`vault_bench --first-seal DIR`, `--cold-refresh DIR`).
// `vault_bench --write-day DIR LINES` only writes such a day into DIR.
//
// The day is built line by line with the seal's own hash rule (sealing it
// through the writer would spend most of the run in the anchor's fsync).
// ORMALUX_BENCH_DIR chooses where the data folders live (default: the system
// temporary folder), so disk and tmpfs can both be measured.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string_view>
#include <vector>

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

// Writes into `data` a today's chain of `lines` sealed lines and an anchor
// naming the last.
void write_day(const fs::path& data, size_t lines) {
    const std::string today = vault::today_key();
    fs::path chain = vault::hot_file(data, vault::kAuditChain, today);
    fs::create_directories(chain.parent_path());
    std::ofstream out(chain, std::ios::binary);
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
        out << json::write_compact(l) << '\n';
        l.previous_hash = l.seal_hash;
    }
    out.close();
    std::ofstream(vault::hot_file(data, vault::kAuditAnchor, today), std::ios::binary) << l.seal_hash;
}

// A data folder whose today's chain holds `lines` sealed lines; built once per size.
fs::path day_of(size_t lines) {
    static std::map<size_t, fs::path> made;
    if (auto it = made.find(lines); it != made.end()) return it->second;
    fs::path data = bench_root() / std::to_string(lines);
    fs::remove_all(data);
    write_day(data, lines);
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

// A program run to its end: its wall time and peak resident memory. The
// peak comes from /usr/bin/time, a small process in between: the rusage of a
// child of this program would count this program's own pages, which the child
// shares until it starts its program.
struct Run {
    bool ok = false;
    double seconds = 0;
    double peak_mib = 0;
};

extern "C" char** environ;

Run run_program(const std::vector<std::string>& command) {
    const fs::path peak_file = bench_root() / "peak-kib.txt";
    std::vector<std::string> args = {"/usr/bin/time", "-f", "%M", "-o", peak_file.string()};
    args.insert(args.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    Run run;
    pid_t pid = 0;
    auto start = std::chrono::steady_clock::now();
    int spawned = posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto kib = read_file(peak_file);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && kib;
    if (run.ok) run.peak_mib = std::stod(*kib) / 1024.0;
    return run;
}

// Both programs over the same day in each iteration; the counters are the
// means of the times and the largest peak of each.
void BM_VerifyBesideSha256sum(benchmark::State& state) {
    const fs::path data = day_of(static_cast<size_t>(state.range(0)));
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string chain = vault::hot_file(data, vault::kAuditChain, vault::today_key()).string();
    double verify_s = 0, sha_s = 0, verify_mib = 0, sha_mib = 0;
    for (auto _ : state) {
        Run v = run_program({self, "--verify-day", data.string()});
        Run s = run_program({"sha256sum", chain});
        if (!v.ok || !s.ok) state.SkipWithError("verify or sha256sum failed");
        verify_s += v.seconds;
        sha_s += s.seconds;
        verify_mib = std::max(verify_mib, v.peak_mib);
        sha_mib = std::max(sha_mib, s.peak_mib);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["verify_ms"] = 1000 * verify_s / n;
    state.counters["sha256sum_ms"] = 1000 * sha_s / n;
    state.counters["ratio"] = verify_s / sha_s;
    state.counters["verify_MiB"] = verify_mib;
    state.counters["sha256sum_MiB"] = sha_mib;
    state.counters["chain_MiB"] = static_cast<double>(chain_bytes(data)) / 1048576.0;
}
BENCHMARK(BM_VerifyBesideSha256sum)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A process's first reading of the day, beside `wc -l` (one pass over the
// same file): the start-up's roll-forward, then the first seal. Each seal
// adds a line; the day is a copy made afresh for the run, so the other
// figures keep their day.
void BM_FirstReadingBesideWc(benchmark::State& state) {
    const fs::path source = day_of(static_cast<size_t>(state.range(0)));
    const fs::path data = bench_root() / ("first-" + std::to_string(state.range(0)));
    fs::remove_all(data);
    fs::copy(source, data, fs::copy_options::recursive);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string chain = vault::hot_file(data, vault::kAuditChain, vault::today_key()).string();
    double refresh_s = 0, seal_s = 0, wc_s = 0, refresh_mib = 0, seal_mib = 0, wc_mib = 0;
    for (auto _ : state) {
        Run r = run_program({self, "--cold-refresh", data.string()});
        Run f = run_program({self, "--first-seal", data.string()});
        Run w = run_program({"wc", "-l", chain});
        if (!r.ok || !f.ok || !w.ok) state.SkipWithError("a reading failed");
        refresh_s += r.seconds;
        seal_s += f.seconds;
        wc_s += w.seconds;
        refresh_mib = std::max(refresh_mib, r.peak_mib);
        seal_mib = std::max(seal_mib, f.peak_mib);
        wc_mib = std::max(wc_mib, w.peak_mib);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["refresh_ms"] = 1000 * refresh_s / n;
    state.counters["seal_ms"] = 1000 * seal_s / n;
    state.counters["wc_ms"] = 1000 * wc_s / n;
    state.counters["refresh_MiB"] = refresh_mib;
    state.counters["seal_MiB"] = seal_mib;
    state.counters["wc_MiB"] = wc_mib;
    state.counters["chain_MiB"] = static_cast<double>(chain_bytes(data)) / 1048576.0;
    fs::remove_all(data);
}
BENCHMARK(BM_FirstReadingBesideWc)->Arg(1000000)->Arg(2000000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--verify-day") {
        auto verified = audit::verify_audit_vault(argv[2]);
        return verified && *verified ? 0 : 1;
    }
    if (argc == 3 && std::string_view(argv[1]) == "--cold-refresh") return audit::roll_anchor_forward(argv[2]) ? 0 : 1;
    // The window's start-up benchmark (bench/page/startup-bench.mjs) makes its long day here.
    if (argc == 4 && std::string_view(argv[1]) == "--write-day") {
        write_day(argv[2], std::stoul(argv[3]));
        return 0;
    }
    if (argc == 3 && std::string_view(argv[1]) == "--first-seal")
        return audit::seal_audit_event(argv[2], {"audit.bench.first"}) ? 0 : 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
