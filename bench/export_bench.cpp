// The exports' speed, each beside an outside tool on the same bytes in the
// same run:
//   part 1: a 2,000-message transcript to PDF (pages/s, MB/s), beside
//           pdftotext reading that PDF back;
//   part 2: a 10,000-line audit day to PDF, and a 31-day month of 10,000
//           and of 100,000 lines a day to the month ZIP, beside sha256sum
//           over the month's chain files and `zip -6` of the same files. The
//           ZIP and its reference report CPU time (ours: the process's, every
//           thread; theirs: the commands'), and ours its peak memory.
// The chains are built line by line with the seal's own hash rule.
// ORMALUX_BENCH_DIR chooses where the data folders live.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <regex>

#include "audit/seal.h"
#include "bench_support.h"
#include "services/export_renderer/audit_pdf.h"
#include "services/export_renderer/transcript.h"
#include "services/export_renderer/vault_exports.h"
#include "support/pdf_tools.h"
#include "support/peak_memory.h"
#include "support/recording_app_handle.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/hash.h"
#include "vault/vault_layout.h"

using namespace ormalux;
namespace fs = std::filesystem;
using services::export_renderer::TranscriptDoc;

namespace {

// An unset or empty ORMALUX_BENCH_DIR falls back to the system's temporary folder. The fixed
// subfolder keeps what month_folder deletes inside the benchmark's own directory, even when the
// variable names a shared one.
fs::path bench_root() {
    const char* dir = std::getenv("ORMALUX_BENCH_DIR");
    return (dir && *dir ? fs::path(dir) : fs::temp_directory_path()) / "ormalux-export-bench";
}

const services::pdf::FontLibrary& fonts() { return services::pdf::FontLibrary::system(); }

// The content is the same on every call, so the document timed in the loop and the one behind
// transcript_pdf() render from equal input. Even indexes are the user's, odd ones the assistant's,
// 1,000 of each, one second apart.
TranscriptDoc transcript() {
    TranscriptDoc doc{"s_0001_abcdefgh", "Benchmark session", "en", "Bench", {}, 1'767'605'400'000, false};
    for (int i = 0; i < 2000; ++i) {
        services::export_renderer::TranscriptLine m;
        m.role = i % 2 ? "assistant" : "user";
        m.model_name = "llama3.1:8b";
        m.timestamp_ms = 1'767'605'472'345 + static_cast<uint64_t>(i) * 1000;
        m.content = "Message " + std::to_string(i) +
                    ": a paragraph of ordinary prose that wraps over a few lines of the page, with numbers 12345 "
                    "and words, as a chat answer would read.\nA second line follows.";
        doc.messages.push_back(std::move(m));
    }
    return doc;
}

// Rendered once per process, on the first call, and then reused through the static path. Both
// callers ask for it outside their timed loops, so this render never adds to a measured time.
const fs::path& transcript_pdf() {
    static fs::path p = [] {
        fs::path out = bench_root() / "transcript.pdf";
        auto bytes = services::export_renderer::render_transcript_pdf(transcript(), fonts());
        // A failed render is written as empty content rather than stopping the run.
        ormalux::testing::write_bytes(out, bytes.ok() ? *bytes : "");
        return out;
    }();
    return p;
}

int pdf_pages(const fs::path& p) {
    std::smatch m;
    // The match keeps iterators into this string, so it needs a name and must live until stoi has
    // read m[1]. "Pages:   57" gives 57; output without such a line gives 0.
    std::string info = ormalux::testing::pdfinfo(p);
    return std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(m[1]) : 0;
}

void BM_Part1_TranscriptPdf(benchmark::State& state) {
    TranscriptDoc doc = transcript();
    size_t bytes = 0;
    ormalux::bench::CountsReport counts(state);
    for (auto _ : state) {
        auto pdf = services::export_renderer::render_transcript_pdf(doc, fonts());
        if (!pdf) state.SkipWithError(pdf.error().c_str());
        bytes = pdf.ok() ? pdf->size() : 0;
        benchmark::DoNotOptimize(bytes);
    }
    const int pages = pdf_pages(transcript_pdf());
    state.counters["pages"] = pages;
    // This flag multiplies the value by the iterations and divides by the elapsed time: 50 pages
    // over 10 iterations in 2 s show as 250 pages/s. The value must therefore be that of one
    // iteration, not a running total.
    state.counters["pages/s"] = benchmark::Counter(pages, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Part1_TranscriptPdf)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Part1_PdftotextReadsItBack(benchmark::State& state) {
    // Building the command also makes the PDF if it does not exist yet, which must happen before
    // the loop so that only pdftotext is timed.
    const std::string cmd = "pdftotext " + ormalux::testing::quoted(transcript_pdf()) + " /dev/null";
    ormalux::bench::CountsReport counts(state);
    for (auto _ : state) ormalux::testing::run_command(cmd);
}
// The work happens in a child process, whose CPU time is not part of this process's, so wall time
// is the figure to use.
BENCHMARK(BM_Part1_PdftotextReadsItBack)->Unit(benchmark::kMillisecond)->UseRealTime();

// `days` days of January 2026 in the cold tier, `lines` sealed lines each,
// with their anchors.
fs::path month_folder(int days, size_t lines) {
    fs::path data = bench_root() / ("month-" + std::to_string(days) + "-" + std::to_string(lines));
    // The marker is written last, so a folder left half built by an interrupted run lacks it and
    // is rebuilt from nothing. A finished folder is reused by later runs as it stands: after a
    // change to the line format or the hash rule, delete it by hand.
    if (fs::exists(data / "done")) return data;
    fs::remove_all(data);
    // One record is reused for every line. The fields set here stay constant; the loops change
    // only the event type, the timestamps and the chain hashes.
    AuditLine l;
    l.device_hash = audit::device_hash();
    l.authenticator_hash = sha256_hex("local-unknown");
    l.active_model_hash = sha256_hex("model:none");
    l.route_model_hash = sha256_hex("route:local");
    l.payload_hash = sha256_hex("{}");
    l.risk_tier = "low";
    for (int d = 1; d <= days; ++d) {
        char date[16];
        std::snprintf(date, sizeof date, "2026-01-%02d", d);
        // The 64-bit factor matters: day 20454 gives 1,767,225,600,000 ms, far beyond a 32-bit
        // int.
        const int64_t day_start = (20454 + d - 1) * int64_t{86'400'000};  // 2026-01-01 is day 20454
        std::string text;
        // Each day starts again from the genesis hash, so a day's file forms a chain of its own
        // and does not link to the day before.
        l.previous_hash = std::string(vault::kGenesisHash);
        for (size_t i = 0; i < lines; ++i) {
            l.event_type = i % 3 ? "audit.inference.route_checked" : "audit.inference.started";
            l.timestamp_ms = static_cast<u128>(day_start + static_cast<int64_t>(i) * 1000);
            l.timestamp_hash = sha256_hex(std::to_string(day_start + static_cast<int64_t>(i) * 1000));
            // The seal is computed from the record, so the other fields, previous_hash included,
            // must be set before this call. The line is then serialised with its seal, and only
            // afterwards does that seal become the next line's previous_hash.
            l.seal_hash = audit::compute_seal_hash(l);
            text += json::write_compact(l);
            text += '\n';
            l.previous_hash = l.seal_hash;
        }
        // After the inner loop l.seal_hash is still that of the day's last line, which is what the
        // anchor file stores.
        fs::path folder = data / "vault" / "cold" / "2026" / "01";
        fs::create_directories(folder);
        (void)write_file_atomic(folder / (std::string("audit-chain-") + date + ".jsonl"), text);
        (void)write_file_atomic(folder / (std::string("audit-anchor-") + date + ".bin"), l.seal_hash);
    }
    (void)write_file_atomic(data / "done", "");
    return data;
}

void BM_Part2_AuditDayPdf(benchmark::State& state) {
    fs::path data = month_folder(31, 10'000);
    std::string chain = read_file(data / "vault" / "cold" / "2026" / "01" / "audit-chain-2026-01-01.jsonl").value();
    std::vector<AuditLine> entries;
    // Splits the chain at line feeds and relies on the last line ending in one, as month_folder
    // writes it. Without it, find would return npos, lf + 1 would wrap to 0 and the loop would
    // start over.
    for (size_t start = 0; start < chain.size();) {
        size_t lf = chain.find('\n', start);
        entries.push_back(json::from_text<AuditLine>(std::string_view(chain).substr(start, lf - start)).value());
        start = lf + 1;
    }
    // The file runs from oldest to newest; the renderer is handed the entries newest first,
    // together with the raw chain text in file order.
    std::reverse(entries.begin(), entries.end());
    size_t bytes = 0;
    ormalux::bench::CountsReport counts(state);
    for (auto _ : state) {
        auto pdf = services::export_renderer::render_audit_vault_pdf(entries, chain, "1.0.1", true, fonts());
        bytes = pdf.ok() ? pdf->size() : 0;
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["lines"] = static_cast<double>(entries.size());
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_Part2_AuditDayPdf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// User plus system time. RUSAGE_SELF covers all threads of this process; RUSAGE_CHILDREN covers
// only children that have ended and been waited for. For example, 1.3 s user and 2.9 s system give
// 3 + 1,200,000 / 1e6 = 4.2.
double cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The month at Arg(0) lines a day; the time reported is the process's CPU
// time over every thread.
void BM_Part2_MonthZip(benchmark::State& state) {
    fs::path data = month_folder(31, static_cast<size_t>(state.range(0)));
    // Ten minutes past midnight UTC, so by this clock January is already over when it is exported.
    set_clock_for_tests([] { return int64_t{1'769'904'600'000}; });  // 2026-02-01
    ormalux::testing::RecordingAppHandle app(data);
    fs::path dest = bench_root() / "month.zip";
    app.set_save_path(dest);
    uint64_t bytes = 0;
    double peak = 0;
    ormalux::bench::CountsReport counts(state);
    for (auto _ : state) {
        // Reset in each iteration, just before the export, so that building the month's folder
        // does not count towards the peak.
        ormalux::testing::reset_peak_memory();
        const double before = cpu_seconds(RUSAGE_SELF);
        auto zip = services::export_renderer::export_vault_zip(app, "2026-01", fonts());
        // With UseManualTime the library reports only what is passed here, so the memory reset and
        // the peak reading stay out of the figure.
        state.SetIterationTime(cpu_seconds(RUSAGE_SELF) - before);
        peak = std::max(peak, ormalux::testing::peak_memory_mb());
        if (!zip) state.SkipWithError(zip.error().c_str());
        bytes = zip.ok() ? zip->bytes_written : 0;
    }
    // Drops the fixed clock, since later benchmarks run in the same process.
    set_clock_for_tests(nullptr);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["peak_MB"] = peak;
    state.counters["load"] = ormalux::bench::load_average();
}
BENCHMARK(BM_Part2_MonthZip)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_Part2_Sha256sumOfTheChains(benchmark::State& state) {
    fs::path folder = month_folder(31, 10'000) / "vault" / "cold" / "2026" / "01";
    // The pattern takes in the chain files and leaves out the anchors beside them.
    const std::string cmd = "cd " + ormalux::testing::quoted(folder) + " && sha256sum audit-chain-*.jsonl >/dev/null";
    ormalux::bench::CountsReport counts(state);
    for (auto _ : state) ormalux::testing::run_command(cmd);
}
BENCHMARK(BM_Part2_Sha256sumOfTheChains)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The reference at Arg(0) lines a day; the time reported is the CPU time of
// the commands.
void BM_Part2_Sha256sumAndZip6OfTheChains(benchmark::State& state) {
    fs::path folder = month_folder(31, static_cast<size_t>(state.range(0))) / "vault" / "cold" / "2026" / "01";
    fs::path out = bench_root() / "reference.zip";
    // zip updates an archive that already exists, so the old one is removed first to make each run
    // compress from scratch.
    const std::string cmd = "cd " + ormalux::testing::quoted(folder) +
                            " && sha256sum audit-chain-*.jsonl >/dev/null && rm -f " + ormalux::testing::quoted(out) +
                            " && zip -q -6 " + ormalux::testing::quoted(out) + " audit-chain-*.jsonl";
    ormalux::bench::CountsReport counts(state);
    for (auto _ : state) {
        // The difference isolates this command from children run earlier. The programs the shell
        // starts are counted through it, once it has waited for them and has itself been waited
        // for.
        const double before = cpu_seconds(RUSAGE_CHILDREN);
        ormalux::testing::run_command(cmd);
        state.SetIterationTime(cpu_seconds(RUSAGE_CHILDREN) - before);
    }
    state.counters["load"] = ormalux::bench::load_average();
}
// Uses the same two arguments as BM_Part2_MonthZip, so the rows pair up; keep both lists in step.
BENCHMARK(BM_Part2_Sha256sumAndZip6OfTheChains)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace

// The generated main accepts the library's flags. The month folders are made inside the benchmark
// functions, so --benchmark_filter=Part1 runs without building them.
BENCHMARK_MAIN();
