// Parses and writes a 50 MB JSON-lines file shaped like a day's audit chain
// (13 keys per line, hashes as 64 hex digits) with our JSON core and with
// nlohmann-json on the same bytes, and prints both rates and their ratios in
// wall and in CPU time (the thread's own), beside the load.
// Also the record path the audit chain takes: its text reader and compact
// writer.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "records/json/parse.h"
#include "records/json/record.h"
#include "records/json/writer.h"

namespace bench_records {

// One audit line in typed form. The generator fills it to write the file, and the two record cases
// read it from text and write it back; json_record below ties its fields to their JSON keys.
struct ChainLine {
    uint8_t schema_version = 1;
    std::string eventType;
    unsigned __int128 timestampMs = 0;
    std::string deviceHash, authenticatorHash, activeModelHash, routeModelHash, timestampHash, payloadHash,
        previousHash, riskTier;
    bool approved = false;
    std::string sealHash;
};
// Found by argument-dependent lookup through tag<ChainLine>, so it has to stay in ChainLine's own
// namespace. The JSON key is given apart from the member: schemaVersion maps to schema_version. A
// new field needs an entry here as well.
constexpr auto json_record(ormalux::json::tag<ChainLine>) {
    namespace j = ormalux::json;
    return j::record<ChainLine>(
        "AuditLine", j::required("schemaVersion", &ChainLine::schema_version),
        j::required("eventType", &ChainLine::eventType), j::required("timestampMs", &ChainLine::timestampMs),
        j::required("deviceHash", &ChainLine::deviceHash),
        j::required("authenticatorHash", &ChainLine::authenticatorHash),
        j::required("activeModelHash", &ChainLine::activeModelHash),
        j::required("routeModelHash", &ChainLine::routeModelHash),
        j::required("timestampHash", &ChainLine::timestampHash), j::required("payloadHash", &ChainLine::payloadHash),
        j::required("previousHash", &ChainLine::previousHash), j::required("riskTier", &ChainLine::riskTier),
        j::required("approved", &ChainLine::approved), j::required("sealHash", &ChainLine::sealHash));
}

}  // namespace bench_records

namespace {

using Clock = std::chrono::steady_clock;
namespace json = ormalux::json;

constexpr size_t kTarget = 50'000'000;

std::string hex64(std::mt19937_64& rng) {
    static const char digits[] = "0123456789abcdef";
    std::string s(64, '0');
    for (char& c : s) c = digits[rng() & 15];
    return s;
}

// The chain file, written once into the build folder and read back.
const std::vector<std::string>& lines() {
    static const std::vector<std::string> all = [] {
        std::string path = std::string(ORMALUX_BINARY_DIR) + "/bench/json_bench_audit_chain.jsonl";
        std::ifstream probe(path, std::ios::binary | std::ios::ate);
        // Opened at the end, the probe's position is the file's size. A file of at least kTarget
        // bytes is reused without a look at its contents, so after a change to the record shape,
        // the seed or the values below, the old file has to be deleted for the change to take
        // effect.
        if (!probe || static_cast<size_t>(probe.tellg()) < kTarget) {
            std::mt19937_64 rng(2026);
            const char* events[] = {"audit.ai_chat.send", "audit.ai_chat.receive", "audit.session.unlocked",
                                    "audit.privacy_filter.injection_allowed", "audit.deep_freeze.saved"};
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            std::string previous(64, '0');
            size_t total = 0;
            uint64_t ts = 1765756800000;
            while (total < kTarget) {
                bench_records::ChainLine l;
                l.eventType = events[rng() % 5];
                // Steps of 0 to 4999 ms: timestamps never go back, but two neighbours can be
                // equal.
                l.timestampMs = ts += rng() % 5000;
                l.deviceHash = hex64(rng);
                l.authenticatorHash = hex64(rng);
                l.activeModelHash = hex64(rng);
                l.routeModelHash = hex64(rng);
                l.timestampHash = hex64(rng);
                l.payloadHash = hex64(rng);
                l.previousHash = previous;
                l.riskTier = rng() % 2 ? "low" : "high";
                l.approved = rng() % 2;
                // The seal is a random value, not a digest of the line. It is kept in previous so
                // that the next line's previousHash repeats it, which gives the linked shape of a
                // chain.
                l.sealHash = previous = hex64(rng);
                std::string text = json::write_compact(l) + "\n";
                out << text;
                total += text.size();
            }
        }
        // The writing stream was closed at the end of the block above, so its buffered tail is
        // flushed before this one reads.
        std::ifstream in(path, std::ios::binary);
        std::vector<std::string> v;
        std::string line;
        while (std::getline(in, line)) v.push_back(line);
        return v;
    }();
    return all;
}

size_t total_bytes() {
    static const size_t n = [] {
        size_t s = 0;
        // getline dropped the newline; the one added back makes the sum match the file's size.
        for (const auto& l : lines()) s += l.size() + 1;
        return s;
    }();
    return n;
}

// MB/s of each run of one case, by the wall clock and by the thread's CPU time.
struct Rate {
    std::vector<double> wall, cpu;
};
struct Rates {
    Rate ours_parse, nl_parse, ours_write, nl_write, record_read, record_write;
} rates;

// Counts this thread alone: work a body handed to another thread would show in the wall figure but
// not here.
double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One output buffer for every writer run, its pages touched before the
// first, so that the figures measure the writers and not the first touch of
// fresh pages (which would fall on whichever writer runs first).
std::string& output() {
    static std::string out(total_bytes() + 4096, ' ');
    // clear() drops the text and keeps the capacity, so later runs append into the same pages. The
    // writer cases share this one string, and a call wipes what the previous one left.
    out.clear();
    return out;
}

// The byte count is the file's for every case, so parse and write rates share one scale: 50 MB in
// 0.25 s is 200 MB/s.
double mb_per_s(double seconds) { return static_cast<double>(total_bytes()) / 1e6 / seconds; }

template <class F>
void timed(benchmark::State& state, Rate& into, F&& body) {
    ormalux::bench::CountsReport counts(state);
    for (auto _ : state) {
        const double cpu0 = thread_cpu_seconds();
        auto start = Clock::now();
        body();
        into.wall.push_back(mb_per_s(std::chrono::duration<double>(Clock::now() - start).count()));
        into.cpu.push_back(mb_per_s(thread_cpu_seconds() - cpu0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes()));
}

void BM_ParseOurs(benchmark::State& state) {
    timed(state, rates.ours_parse, [] {
        for (const auto& l : lines()) {
            // Each value is destroyed at the end of its turn, so the rate covers freeing the tree
            // as well as building it; the nlohmann case does the same.
            auto v = json::parse(l);
            benchmark::DoNotOptimize(v);
        }
    });
}

void BM_ParseNlohmann(benchmark::State& state) {
    timed(state, rates.nl_parse, [] {
        for (const auto& l : lines()) {
            auto v = nlohmann::json::parse(l);
            benchmark::DoNotOptimize(v);
        }
    });
}

void BM_WriteOurs(benchmark::State& state) {
    // Parsed once, before timed() starts its clocks, and kept for the second registration of this
    // case, so the loop measures writing alone.
    static const std::vector<json::Value> values = [] {
        std::vector<json::Value> v;
        for (const auto& l : lines()) v.push_back(*json::parse(l));
        return v;
    }();
    timed(state, rates.ours_write, [] {
        std::string& out = output();
        for (const auto& v : values) {
            json::append_compact(out, v);
            out += '\n';
        }
        benchmark::DoNotOptimize(out);
    });
}

void BM_WriteNlohmann(benchmark::State& state) {
    static const std::vector<nlohmann::json> values = [] {
        std::vector<nlohmann::json> v;
        for (const auto& l : lines()) v.push_back(nlohmann::json::parse(l));
        return v;
    }();
    timed(state, rates.nl_write, [] {
        std::string& out = output();
        // dump() without its temporary string: the serializer appends to ours.
        nlohmann::detail::serializer<nlohmann::json> s(nlohmann::detail::output_adapter<char>(out), ' ');
        for (const auto& v : values) {
            // The flags ask for no pretty printing and no ASCII escaping, with a zero indent step,
            // which is the compact form dump() gives by default. The serializer writes through a
            // reference to out, so out must outlive it.
            s.dump(v, false, false, 0);
            out += '\n';
        }
        benchmark::DoNotOptimize(out);
    });
}

void BM_ReadChainLineRecord(benchmark::State& state) {
    timed(state, rates.record_read, [] {
        for (const auto& l : lines()) {
            auto r = json::from_text<bench_records::ChainLine>(l);
            // A line that does not read stops the process, since the rate of a failing read would
            // mean nothing.
            if (!r) std::abort();
            benchmark::DoNotOptimize(r);
        }
    });
}

void BM_WriteChainLineRecord(benchmark::State& state) {
    static const std::vector<bench_records::ChainLine> records = [] {
        std::vector<bench_records::ChainLine> v;
        for (const auto& l : lines()) v.push_back(*json::from_text<bench_records::ChainLine>(l));
        return v;
    }();
    timed(state, rates.record_write, [] {
        std::string& out = output();
        for (const auto& r : records) {
            json::append_compact(out, r);
            out += '\n';
        }
        benchmark::DoNotOptimize(out);
    });
}

// Alternating ours and the reference keeps a change of machine load from
// favouring either.
#define JSON_BENCH(fn) BENCHMARK(fn)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond)
JSON_BENCH(BM_ParseOurs);
JSON_BENCH(BM_ParseNlohmann);
JSON_BENCH(BM_WriteOurs);
JSON_BENCH(BM_WriteNlohmann);
// The second registration appends to the same Rate vectors, so a full run leaves six samples per
// case, three from each turn; the record cases, with no counterpart to compare, run once and leave
// three.
JSON_BENCH(BM_ParseOurs);
JSON_BENCH(BM_ParseNlohmann);
JSON_BENCH(BM_WriteOurs);
JSON_BENCH(BM_WriteNlohmann);
JSON_BENCH(BM_ReadChainLineRecord);
JSON_BENCH(BM_WriteChainLineRecord);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Calling lines() here generates or loads the file before the first benchmark, so that cost
    // never lands in a timed run.
    std::printf("json: %zu lines, %.1f MB\n", lines().size(), static_cast<double>(total_bytes()) / 1e6);
    benchmark::RunSpecifiedBenchmarks();
    using ormalux::bench::median;
    auto pair = [](const char* what, const Rate& ours, const Rate& nl) {
        if (ours.wall.empty() || nl.wall.empty()) return;
        const double ow = median(ours.wall), oc = median(ours.cpu), nw = median(nl.wall), nc = median(nl.cpu);
        // These are rates, not times, so a ratio above 1 means ours is faster: 300 against 150
        // MB/s prints 2.00.
        std::printf(
            "json %s: ours %.0f MB/s wall, %.0f MB/s CPU; nlohmann %.0f MB/s wall, %.0f MB/s CPU; "
            "ratio %.2f wall, %.2f CPU\n",
            what, ow, oc, nw, nc, ow / nw, oc / nc);
    };
    pair("parse", rates.ours_parse, rates.nl_parse);
    pair("write", rates.ours_write, rates.nl_write);
    if (!rates.record_read.wall.empty())
        std::printf("json audit line record: text reader %.0f MB/s, compact writer %.0f MB/s (CPU)\n",
                    median(rates.record_read.cpu), median(rates.record_write.cpu));
    std::printf("load %.2f\n", ormalux::bench::load_average());
    benchmark::Shutdown();
    return 0;
}
