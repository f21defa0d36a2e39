// Document retrieval's speed, printed side by side in one run:
// - the re-index of 1,000 text documents (about 20 MB) against a runtime fake
//   that answers every embed request with ready-made vectors of 768 values
//   (the product's width) and of 8 (where vec0's storage costs next to
//   nothing): documents/s and chunks/s over the run's whole time, the
//   fake's answers included (they overlap the run's writes);
// - a top-10 query over 100,000 and 300,000 chunks of 768 values through
//   rag_query's path (embedding by the fake, the kept connection, statement,
//   rows), the statement alone, and the same statement run by the sqlite3
//   shell with `.load vec0` on the same file: p50 and p99, with minor faults
//   and CPU time per query and the load (goal: p50 and p99 at most the
//   shell's).
// - 500 documents of one chunk each against one document of 778 chunks,
//   through the same fake: the wall and CPU time per chunk of each and their
//   ratio in CPU time (goal: the small documents within 1.5x in every round,
//   each round's ratio in the label), with the bytes SQLite wrote to
//   temporary files per small document (goal: under 8 KB) and to the log,
//   and the counts that do not follow the load: statements begun, read and
//   write calls, page faults and waits of each run, with the kernel's share
//   of the CPU time; bench/rag_instructions.sh counts each run's
//   instructions under callgrind;
// - the re-index of one large text file (a 1 GB CSV, a 500 MB one-line JSON,
//   a 300 MB Markdown file) in a process of its own: its peak resident memory
//   (goal: under 200 MB each).
// - 200,000 small files in nested folders: the re-index (embedDim 8) and
//   rag_scan_docs (its answer written as the command writes it), each in a
//   process of its own, beside `find | xargs sha256sum` over the same tree:
//   time and peak resident memory of each (goals: the re-index under 200 MB,
//   the scan within 2x of the reference's time).
// ORMALUX_BENCH_DIR chooses where the corpora live (default: the system
// temporary folder).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "bench_support.h"
#include "fakes/fake_runtime.h"
#include "records/retrieval_answers.h"
#include "services/rag/corpus.h"
#include "services/rag/query.h"
#include "services/rag/reindex.h"
#include "services/rag/store.h"
#include "sqlite_write_counter.h"
#include "util/hash.h"
#include "util/vector_extension.h"

// Under callgrind each timed re-index is a dump of its own, labelled with its
// chunks (bench/rag_instructions.sh prints them per chunk); elsewhere the
// requests cost a few instructions.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(label) (void)(label)
#endif

using namespace ormalux;
using namespace ormalux::services::rag;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kDim = 768;
constexpr const char* kId = "1765680000000_benchrg";

fs::path bench_root() {
    const char* dir = std::getenv("ORMALUX_BENCH_DIR");
    return (dir && *dir ? fs::path(dir) : fs::temp_directory_path()) / "ormalux-rag-bench";
}

std::vector<float> random_vector(std::mt19937& rng) {
    std::uniform_real_distribution<float> d(-1, 1);
    std::vector<float> v(kDim);
    for (auto& x : v) x = d(rng);
    return v;
}

// The fake runtime answering /api/embed with prepared replies of n vectors,
// each sent as it is (no copy per request: a real runtime's buffers are in
// another process, not in ours).
struct InstantEmbedder {
    testing::FakeRuntime runtime;
    std::vector<std::shared_ptr<const std::string>> replies;  // by vector count
    explicit InstantEmbedder(uint32_t dim) {
        std::mt19937 rng(7);
        std::vector<std::vector<float>> vs;
        runtime.server().keep_request_bodies(false);  // the peak memory is the run's, not the fake's
        auto prepared = [](const std::string& body) {
            return std::make_shared<const std::string>(
                testing::FakeRuntime::json_reply(200, body).pieces.front().bytes);
        };
        replies.push_back(prepared(testing::FakeRuntime::embed_body({})));
        for (size_t n = 1; n <= kEmbedBatch; ++n) {
            auto v = random_vector(rng);
            v.resize(dim);
            vs.push_back(v);
            replies.push_back(prepared(testing::FakeRuntime::embed_body(vs)));
        }
        runtime.on("POST", "/api/embed", [this](const testing::RecordedRequest& req) {
            size_t n = 0;  // count the inputs without a parse: one per top-level string of "input"
            for (size_t at = req.body.find("\"search_document: "); at != std::string::npos;
                 at = req.body.find("\"search_document: ", at + 1))
                ++n;
            // Kept open as the runtime keeps it: a run sends all its requests
            // over one connection.
            testing::Reply reply;
            reply.send_shared(replies[std::min(n, kEmbedBatch)]).keep_alive();
            return reply;
        });
    }
};

void BM_Reindex1000Documents(benchmark::State& state) {
    if (!register_vector_extension()) return state.SkipWithError("vec0.so beside the benchmark");
    const auto dim = static_cast<uint32_t>(state.range(0));
    const fs::path data = bench_root() / "reindex";
    fs::remove_all(data);
    const std::string meta = R"({"embedModel":"nomic-embed-text","embedDim":)" + std::to_string(dim) + "}";
    if (!rag_create_corpus(data, kId, meta)) return state.SkipWithError("create failed");
    const fs::path corpus = data / "corpora" / kId;
    std::mt19937 rng(1);
    size_t bytes = 0;
    for (int i = 0; i < 1000; ++i) {
        std::string text;
        while (text.size() < 20000) text += "word" + std::to_string(rng() % 100000) + (rng() % 9 ? " " : ".\n");
        std::ofstream(corpus / "docs" / ("doc" + std::to_string(i) + ".txt")) << text;
        bytes += text.size();
    }
    InstantEmbedder embedder(dim);
    double seconds = 0;
    uint64_t chunks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(corpus / "corpus.db");
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        auto r = run_corpus_reindex(embedder.runtime.endpoints(), {corpus, "nomic-embed-text", dim}, nullptr);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!r) return state.SkipWithError(rag_error_to_text(r.error()).c_str());
        chunks = r->chunks_added;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["MB"] = bytes / 1e6;
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["docs/s"] = 1000 * runs / seconds;
    state.counters["chunks/s"] = static_cast<double>(chunks) * runs / seconds;
    // The whole process's peak, the fake's prepared replies included: it
    // should follow the largest document (20 kB here), not the corpus.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak RSS MB"] = usage.ru_maxrss / 1024.0;
}
BENCHMARK(BM_Reindex1000Documents)->Arg(768)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Seconds of one clean re-index of `corpus` (a dim-768 corpus) and its chunks.
// One run's figures: wall and CPU time (every thread of the process, the
// fake's included), chunks, embedding requests, and what SQLite wrote to the
// database, its log and temporary files (counts that do not depend on the
// machine's load, beside the times that do).
struct RunFigures {
    double seconds = 0, cpu_seconds = 0, system_seconds = 0;
    uint64_t chunks = 0, embeds = 0, database_bytes = 0, wal_bytes = 0, temporary_bytes = 0;
    uint64_t statements = 0, read_calls = 0, write_calls = 0, waits = 0, minor_faults = 0;
};

// The statements SQLite began on every connection of the process (the
// extension's own statements included), counted from their first step.
std::atomic<uint64_t>& statements_begun() {
    static std::atomic<uint64_t> n{0};
    return n;
}
int count_statement(unsigned, void*, void*, void*) {
    statements_begun().fetch_add(1, std::memory_order_relaxed);
    return 0;
}
void count_statements() {
    static const bool installed = [] {
        auto hook = +[](sqlite3* db, char**, const sqlite3_api_routines*) {
            return sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &count_statement, nullptr);
        };
        return sqlite3_auto_extension(reinterpret_cast<void (*)()>(hook)) == SQLITE_OK;
    }();
    (void)installed;
}

// The read(2)- and write(2)-like calls of every thread of the process so far
// (sockets and pipes included), from /proc/self/io.
std::pair<uint64_t, uint64_t> io_calls() {
    std::ifstream io("/proc/self/io");
    uint64_t reads = 0, writes = 0;
    for (std::string key; io >> key;) {
        uint64_t v = 0;
        io >> v;
        if (key == "syscr:") reads = v;
        if (key == "syscw:") writes = v;
    }
    return {reads, writes};
}

// The process's CPU time so far, every thread's, in user space and in the
// kernel, and how often its threads gave up the processor to wait.
struct CpuUse {
    double user_seconds = 0, system_seconds = 0;
    uint64_t waits = 0, minor_faults = 0;
};
CpuUse process_cpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {s(u.ru_utime), s(u.ru_stime), static_cast<uint64_t>(u.ru_nvcsw), static_cast<uint64_t>(u.ru_minflt)};
}

RunFigures timed_reindex(const InstantEmbedder& embedder, const fs::path& corpus, const char* label) {
    fs::remove(corpus / "corpus.db");
    bench::SqliteWrites& writes = bench::sqlite_writes();
    const uint64_t database0 = writes.database, wal0 = writes.wal, temporary0 = writes.temporary;
    const size_t embeds0 = embedder.runtime.request_count("POST", "/api/embed");
    const uint64_t statements0 = statements_begun();
    const auto [reads0, writes0] = io_calls();
    const CpuUse cpu0 = process_cpu();
    CALLGRIND_ZERO_STATS;
    auto t0 = std::chrono::steady_clock::now();
    auto r = run_corpus_reindex(embedder.runtime.endpoints(), {corpus, "nomic-embed-text", kDim}, nullptr);
    RunFigures f;
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    CALLGRIND_DUMP_STATS_AT(label);
    const CpuUse cpu1 = process_cpu();
    f.system_seconds = cpu1.system_seconds - cpu0.system_seconds;
    f.cpu_seconds = cpu1.user_seconds - cpu0.user_seconds + f.system_seconds;
    f.waits = cpu1.waits - cpu0.waits;
    f.minor_faults = cpu1.minor_faults - cpu0.minor_faults;
    const auto [reads1, writes1] = io_calls();
    f.statements = statements_begun() - statements0;
    f.read_calls = reads1 - reads0;
    f.write_calls = writes1 - writes0;
    f.chunks = r ? r->chunks_added : 0;
    f.embeds = embedder.runtime.request_count("POST", "/api/embed") - embeds0;
    f.database_bytes = writes.database - database0;
    f.wal_bytes = writes.wal - wal0;
    f.temporary_bytes = writes.temporary - temporary0;
    return f;
}

void BM_SmallDocumentsAgainstOneLarge(benchmark::State& state) {
    if (!register_vector_extension()) return state.SkipWithError("vec0.so beside the benchmark");
    bench::install_sqlite_write_counter();
    count_statements();
    const fs::path data = bench_root() / "small-large";
    fs::remove_all(data);
    const std::string meta = R"({"embedModel":"nomic-embed-text","embedDim":768})";
    if (!rag_create_corpus(data, kId, meta) || !rag_create_corpus(data, "1765680000000_benchlg", meta))
        return state.SkipWithError("create failed");
    const fs::path small = data / "corpora" / kId, large = data / "corpora" / "1765680000000_benchlg";
    std::mt19937 rng(3);
    auto words = [&](size_t n) {
        std::string text;
        while (text.size() < n) text += "word" + std::to_string(rng() % 100000) + " ";
        return text.substr(0, n);
    };
    for (int i = 0; i < 500; ++i) std::ofstream(small / "docs" / ("note" + std::to_string(i) + ".txt")) << words(400);
    std::ofstream(large / "docs" / "large.txt") << words(600 + 777 * 500);  // 778 chunks
    InstantEmbedder embedder(kDim);
    std::vector<double> small_ms, large_ms, small_cpu_ms, large_cpu_ms, small_sys_ms, large_sys_ms, temporary_per_doc,
        small_wal, large_wal, small_db, large_db;
    RunFigures small_counts, large_counts;
    std::string rounds;
    double worst = 0;
    for (auto _ : state) {
        const RunFigures s = timed_reindex(embedder, small, "small documents: 500 chunks");
        const RunFigures l = timed_reindex(embedder, large, "one large document: 778 chunks");
        if (s.chunks != 500 || l.chunks != 778) return state.SkipWithError("unexpected chunk counts");
        small_ms.push_back(1000 * s.seconds / 500);
        large_ms.push_back(1000 * l.seconds / 778);
        small_cpu_ms.push_back(1000 * s.cpu_seconds / 500);
        large_cpu_ms.push_back(1000 * l.cpu_seconds / 778);
        small_sys_ms.push_back(1000 * s.system_seconds / 500);
        large_sys_ms.push_back(1000 * l.system_seconds / 778);
        temporary_per_doc.push_back(static_cast<double>(s.temporary_bytes) / 500);
        small_wal.push_back(static_cast<double>(s.wal_bytes) / 1e6);
        large_wal.push_back(static_cast<double>(l.wal_bytes) / 1e6);
        small_db.push_back(static_cast<double>(s.database_bytes) / 1e6);
        large_db.push_back(static_cast<double>(l.database_bytes) / 1e6);
        small_counts = s;
        large_counts = l;
        const double ratio = small_cpu_ms.back() / large_cpu_ms.back();
        worst = std::max(worst, ratio);
        char text[16];
        std::snprintf(text, sizeof text, "%s%.2f", rounds.empty() ? "" : " ", ratio);
        rounds += text;
    }
    state.SetLabel("CPU ratio by round " + rounds);
    state.counters["worst cpu ratio"] = worst;
    state.counters["small ms/chunk"] = bench::median(small_ms);
    state.counters["large ms/chunk"] = bench::median(large_ms);
    state.counters["small cpu ms/chunk"] = bench::median(small_cpu_ms);
    state.counters["large cpu ms/chunk"] = bench::median(large_cpu_ms);
    state.counters["small kernel ms/chunk"] = bench::median(small_sys_ms);
    state.counters["large kernel ms/chunk"] = bench::median(large_sys_ms);
    state.counters["cpu ratio"] = bench::median(small_cpu_ms) / bench::median(large_cpu_ms);
    state.counters["temp B/doc"] = bench::median(temporary_per_doc);
    state.counters["small WAL MB"] = bench::median(small_wal);
    state.counters["large WAL MB"] = bench::median(large_wal);
    state.counters["small DB MB"] = bench::median(small_db);
    state.counters["large DB MB"] = bench::median(large_db);
    for (const auto& [side, counts] : {std::pair{"small", &small_counts}, std::pair{"large", &large_counts}}) {
        const std::string name(side);
        state.counters[name + " embeds"] = static_cast<double>(counts->embeds);
        state.counters[name + " statements"] = static_cast<double>(counts->statements);
        state.counters[name + " read calls"] = static_cast<double>(counts->read_calls);
        state.counters[name + " write calls"] = static_cast<double>(counts->write_calls);
        state.counters[name + " waits"] = static_cast<double>(counts->waits);
        state.counters[name + " faults"] = static_cast<double>(counts->minor_faults);
    }
    state.counters["load"] = bench::load_average();
}
BENCHMARK(BM_SmallDocumentsAgainstOneLarge)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// One large text file re-indexed by rag_reindex_child (embedDim 8), whose
// peak resident memory is its own, not this program's.
void BM_LargeTextFilePeakMemory(benchmark::State& state) {
    struct Kind {
        const char* name;
        uint64_t bytes;
        std::string unit;  // repeated to the size; "" for one line of JSON
    };
    const Kind kinds[] = {{"data.csv", 1000ull << 20, "2026-01-05,ACME Ltd,invoice 4711,1234.50,paid\n"},
                          {"one-line.json", 500ull << 20, ""},
                          {"notes.md", 300ull << 20, "## Heading\nA paragraph of notes, *some* of them.\n\n"}};
    if (!register_vector_extension()) return state.SkipWithError("vec0.so beside the benchmark");
    const Kind& kind = kinds[state.range(0)];
    state.SetLabel(kind.name);
    const fs::path data = bench_root() / "large-file";
    fs::remove_all(data);
    if (!rag_create_corpus(data, kId, R"({"embedModel":"nomic-embed-text","embedDim":8})"))
        return state.SkipWithError("create failed");
    const fs::path corpus = data / "corpora" / kId;
    {
        std::ofstream out(corpus / "docs" / kind.name, std::ios::binary);
        std::string block;
        if (kind.unit.empty()) {
            out << "[";
            for (int i = 0; block.size() < (1u << 20); ++i) block += R"({"id":)" + std::to_string(i) + R"(,"v":"x"},)";
        } else {
            while (block.size() < (1u << 20)) block += kind.unit;
        }
        for (uint64_t written = 0; written + block.size() < kind.bytes; written += block.size()) out << block;
        if (kind.unit.empty()) out << R"({"end":true}])";
    }
    InstantEmbedder embedder(8);
    double peak = 0, seconds = 0;
    for (auto _ : state) {
        fs::remove(corpus / "corpus.db");
        const std::string exe = ORMALUX_REINDEX_CHILD, dir = corpus.string(), url = embedder.runtime.base_url();
        const char* argv[] = {exe.c_str(), dir.c_str(), url.c_str(), nullptr};
        auto t0 = std::chrono::steady_clock::now();
        pid_t pid;
        if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            return state.SkipWithError("rag_reindex_child did not start");
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return state.SkipWithError("rag_reindex_child failed");
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        peak = usage.ru_maxrss / 1024.0;
    }
    state.counters["MB"] = static_cast<double>(fs::file_size(corpus / "docs" / kind.name)) / 1e6;
    state.counters["core peak RSS MB"] = peak;
    state.counters["s"] = seconds;
    fs::remove_all(data);
}
BENCHMARK(BM_LargeTextFilePeakMemory)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A program run to its end in a process of its own: its time and peak
// resident memory (the rusage wait4 gives is the child's own, after its exec).
struct ChildRun {
    bool ok = false;
    double seconds = 0, peak_mb = 0;
};
ChildRun run_child(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ChildRun run;
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return run;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.peak_mb = usage.ru_maxrss / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

void BM_ManySmallFilesBesideSha256sum(benchmark::State& state) {
    if (!register_vector_extension()) return state.SkipWithError("vec0.so beside the benchmark");
    const fs::path data = bench_root() / "many-files";
    const fs::path corpus = data / "corpora" / kId;
    if (!fs::exists(data / "ready")) {
        fs::remove_all(data);
        if (!rag_create_corpus(data, kId, R"({"embedModel":"nomic-embed-text","embedDim":8})"))
            return state.SkipWithError("create failed");
        // 20 folders of 100 folders of 100 files.
        for (int a = 0; a < 20; ++a)
            for (int b = 0; b < 100; ++b) {
                const fs::path folder =
                    corpus / "docs" / ("area-" + std::to_string(a)) / ("topic-" + std::to_string(b));
                fs::create_directories(folder);
                for (int c = 0; c < 100; ++c)
                    std::ofstream(folder / ("note-" + std::to_string(c) + ".txt"))
                        << "A short note " << a << "." << b << "." << c << " about nothing much.\n";
            }
        std::ofstream(data / "ready") << "200000";
    }
    InstantEmbedder embedder(8);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string reference =
        "find '" + (corpus / "docs").string() + "' -type f -print0 | xargs -0 sha256sum >/dev/null";
    std::vector<double> reindex_s, reindex_mb, scan_s, scan_mb, ref_s, ref_mb;
    for (auto _ : state) {
        fs::remove(corpus / "corpus.db");
        ChildRun reindex = run_child({ORMALUX_REINDEX_CHILD, corpus.string(), embedder.runtime.base_url()});
        ChildRun scan = run_child({self, "--scan-docs", data.string(), kId});
        ChildRun ref = run_child({"/bin/sh", "-c", reference});
        if (!reindex.ok || !scan.ok || !ref.ok) return state.SkipWithError("a run failed");
        reindex_s.push_back(reindex.seconds);
        reindex_mb.push_back(reindex.peak_mb);
        scan_s.push_back(scan.seconds);
        scan_mb.push_back(scan.peak_mb);
        ref_s.push_back(ref.seconds);
        ref_mb.push_back(ref.peak_mb);
    }
    state.counters["reindex s"] = bench::median(reindex_s);
    state.counters["reindex peak MB"] = *std::max_element(reindex_mb.begin(), reindex_mb.end());
    state.counters["scan s"] = bench::median(scan_s);
    state.counters["scan peak MB"] = *std::max_element(scan_mb.begin(), scan_mb.end());
    state.counters["sha256sum s"] = bench::median(ref_s);
    state.counters["sha256sum peak MB"] = *std::max_element(ref_mb.begin(), ref_mb.end());
    state.counters["scan ratio"] = bench::median(scan_s) / bench::median(ref_s);
}
BENCHMARK(BM_ManySmallFilesBesideSha256sum)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// A corpus of `chunks` chunks (100 to a document), built once straight
// through the store and kept for later runs.
fs::path query_corpus(int chunks) {
    if (!register_vector_extension()) return {};  // each query benchmark may run alone
    const fs::path data = bench_root() / ("query-" + std::to_string(chunks));
    const fs::path corpus = data / "corpora" / kId;
    if (!fs::exists(corpus / "ready")) {
        fs::remove_all(data);
        if (!rag_create_corpus(data, kId, R"({"embedModel":"nomic-embed-text","embedDim":768})")) return {};
        auto db = bootstrap_corpus_db(corpus / "corpus.db", kDim);
        std::mt19937 rng(2);
        const std::string text(600, 'x');
        for (int d = 0; d < chunks / 100; ++d) {
            const std::string doc_id = sha256_hex("doc" + std::to_string(d) + ".txt");
            (void)db->exec("BEGIN");
            for (int c = 0; c < 100; ++c) {
                const std::string chunk_id = doc_id + "_" + std::to_string(c);
                ChunkRow row{chunk_id, doc_id, "doc.txt", c, text, 500 * c, 500 * c + 600, "2026-01-01T00:00:00Z"};
                (void)insert_chunk(*db, row, random_vector(rng));
            }
            (void)db->exec("COMMIT");
        }
        std::ofstream(corpus / "ready") << chunks;
    }
    return data;
}

std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

struct Percentiles {
    double p50, p99;
};
Percentiles percentiles(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * (ms.size() - 1) + 0.5))]; };
    return {at(0.50), at(0.99)};
}

constexpr int kQueries = 100;

std::vector<std::vector<float>> query_vectors() {
    std::mt19937 rng(3);
    std::vector<std::vector<float>> out;
    for (int i = 0; i < kQueries; ++i) out.push_back(random_vector(rng));
    return out;
}

// What a process (or its waited-for children) used so far: minor faults and
// CPU time.
struct Usage {
    double minor_faults = 0, cpu_ms = 0;
};
Usage usage_of(int who) {
    rusage u{};
    getrusage(who, &u);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return {static_cast<double>(u.ru_minflt), ms(u.ru_utime) + ms(u.ru_stime)};
}

// p50 and p99 of the wall times, with the faults and CPU time per query and
// the machine's load beside them.
void report(benchmark::State& state, const std::vector<double>& ms, Usage before, Usage after) {
    auto p = percentiles(ms);
    const double n = static_cast<double>(ms.size());
    state.counters["p50 ms"] = p.p50;
    state.counters["p99 ms"] = p.p99;
    state.counters["faults/q"] = (after.minor_faults - before.minor_faults) / n;
    state.counters["cpu ms/q"] = (after.cpu_ms - before.cpu_ms) / n;
    state.counters["load"] = bench::load_average();
}

void BM_QueryThroughRagQuery(benchmark::State& state) {
    const fs::path data = query_corpus(static_cast<int>(state.range(0)));
    if (data.empty()) return state.SkipWithError("corpus not built (is vec0.so beside the benchmark?)");
    const auto vectors = query_vectors();
    testing::FakeRuntime runtime;
    std::atomic<size_t> next{0};
    std::vector<std::string> bodies;
    for (const auto& v : vectors) bodies.push_back(testing::FakeRuntime::embed_body({v}));
    runtime.on("POST", "/api/embed", [&](const testing::RecordedRequest&) {
        return testing::FakeRuntime::json_reply(200, bodies[next++ % bodies.size()]);
    });
    QueryConnections connections;
    // The window's first question opens the corpus; the ones timed come after.
    if (!rag_query(runtime.endpoints(), connections, data, kId, "a question", 10))
        return state.SkipWithError("query failed");
    std::vector<double> ms;
    const Usage before = usage_of(RUSAGE_SELF);
    for (auto _ : state) {
        for (int i = 0; i < kQueries; ++i) {
            auto t0 = std::chrono::steady_clock::now();
            auto hits = rag_query(runtime.endpoints(), connections, data, kId, "a question", 10);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            if (!hits || hits->size() != 10) return state.SkipWithError("query failed");
        }
    }
    report(state, ms, before, usage_of(RUSAGE_SELF));
}
BENCHMARK(BM_QueryThroughRagQuery)
    ->Arg(100000)
    ->Arg(300000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_QueryStatement(benchmark::State& state) {
    const fs::path data = query_corpus(static_cast<int>(state.range(0)));
    if (data.empty()) return state.SkipWithError("corpus not built (is vec0.so beside the benchmark?)");
    const auto vectors = query_vectors();
    const fs::path db = data / "corpora" / kId / "corpus.db";
    QueryConnections connections;
    if (!connections.nearest_chunks(db, kDim, vectors.front(), 10)) return state.SkipWithError("query failed");
    std::vector<double> ms;
    const Usage before = usage_of(RUSAGE_SELF);
    for (auto _ : state) {
        for (const auto& v : vectors) {
            auto t0 = std::chrono::steady_clock::now();
            auto hits = connections.nearest_chunks(db, kDim, v, 10);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            if (!hits || hits->size() != 10) return state.SkipWithError("query failed");
        }
    }
    report(state, ms, before, usage_of(RUSAGE_SELF));
}
BENCHMARK(BM_QueryStatement)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The same statement and parameters in the sqlite3 shell, timed by its own
// `.timer on` ("Run Time: real S ..."); its faults and CPU time are the whole
// shell's (start-up and the first mapping of the file included), per query.
void BM_QuerySqliteShell(benchmark::State& state) {
    const fs::path data = query_corpus(static_cast<int>(state.range(0)));
    if (data.empty()) return state.SkipWithError("corpus not built (is vec0.so beside the benchmark?)");
    auto exe = executable_dir();
    if (!exe) return state.SkipWithError("no executable folder");
    const fs::path script = bench_root() / "query.sql";
    {
        std::ofstream out(script);
        out << ".load " << (*exe / "vec0").string() << "\n.timer on\n";
        for (const auto& v : query_vectors()) {
            out << ".parameter set ?1 X'" << hex(embedding_to_blob(v)) << "'\n.parameter set ?2 10\n";
            out << kNearestSql << ";\n";
        }
    }
    std::vector<double> ms;
    const Usage before = usage_of(RUSAGE_CHILDREN);
    for (auto _ : state) {
        const std::string cmd =
            "sqlite3 '" + (data / "corpora" / kId / "corpus.db").string() + "' < '" + script.string() + "' 2>&1";
        std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
        char line[4096];
        while (p && fgets(line, sizeof line, p.get()))
            if (double s; std::sscanf(line, "Run Time: real %lf", &s) == 1) ms.push_back(s * 1000);
    }
    if (ms.size() < kQueries) return state.SkipWithError("the sqlite3 shell printed no timings");
    report(state, ms, before, usage_of(RUSAGE_CHILDREN));
}
BENCHMARK(BM_QuerySqliteShell)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The scan as the command runs it, for the figures of a process of its own.
    if (argc == 4 && std::string_view(argv[1]) == "--scan-docs") {
        auto docs = rag_scan_docs(argv[2], argv[3]);
        if (!docs) return 1;
        return json::write_compact(*docs).empty() ? 1 : 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
