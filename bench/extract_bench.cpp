// Extraction speed beside the standard tools, on the same files in the same
// run: a 500-page PDF against `pdftotext FILE -`, and a 50 MB DOCX against
// `unzip -p FILE word/document.xml` (which only inflates the main part; we
// inflate it, parse it and lay out its text). Our side includes starting the
// extractor process, as every indexed document does. Goals: at most 1.2x
// pdftotext's time, at most 2x unzip's. Each figure is printed in wall and in
// CPU time (this process and the children it waited for: the extractor or
// the tool, and the reading of its output), beside the load.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/process.h"
#include "services/document_readers/sandbox.h"
#include "support/simple_pdf.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"
#include "util/files.h"

namespace {

namespace fs = std::filesystem;
namespace dr = ormalux::services::document_readers;

const std::vector<std::string>& words() {
    static const std::vector<std::string> w = [] {
        std::vector<std::string> out;
        std::mt19937 rng(7);
        for (int i = 0; i < 2000; ++i) {
            std::string word;
            int len = 2 + static_cast<int>(rng() % 9);
            for (int k = 0; k < len; ++k) word += static_cast<char>('a' + rng() % 26);
            out.push_back(word);
        }
        return out;
    }();
    return w;
}

struct Files {
    ormalux::testing::TempDir dir;
    fs::path pdf, docx;
    Files() {
        std::mt19937 rng(11);
        auto line = [&] {
            std::string l;
            while (l.size() < 80) l += words()[rng() % words().size()] + " ";
            return l;
        };
        pdf = dir / "book.pdf";
        (void)ormalux::write_file_atomic(pdf, ormalux::testing::text_pdf(500, [&](int) {
                                             std::vector<std::string> lines;
                                             for (int i = 0; i < 48; ++i) lines.push_back(line());
                                             return lines;
                                         }));
        // Paragraphs of runs, some with run properties, until the archive
        // (deflate) holds about 50 MB.
        std::string xml = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="w"><w:body>)";
        const size_t target = 50u << 20;
        std::string archive;
        while (true) {
            for (int p = 0; p < 200000; ++p) {
                xml += "<w:p>";
                for (int r = 0; r < 4; ++r) {
                    xml += (rng() % 3 == 0) ? "<w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">"
                                            : "<w:r><w:t xml:space=\"preserve\">";
                    xml += line();
                    xml += "</w:t></w:r>";
                }
                xml += "</w:p>";
            }
            archive = ormalux::testing::make_zip({{"word/document.xml", xml + "</w:body></w:document>"}});
            if (archive.size() >= target) break;
        }
        docx = dir / "large.docx";
        (void)ormalux::write_file_atomic(docx, archive);
    }
};

Files& files() {
    static Files f;
    return f;
}

// Wall and CPU seconds of every run of one case.
struct Runs {
    std::vector<double> wall, cpu;
};
Runs pdf_ours, pdf_reference, docx_ours, docx_reference;

double cpu_seconds_so_far() {
    auto seconds = [](int who) {
        rusage u{};
        getrusage(who, &u);
        auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
        return s(u.ru_utime) + s(u.ru_stime);
    };
    return seconds(RUSAGE_SELF) + seconds(RUSAGE_CHILDREN);
}

// Times each run of `body` into `into`.
template <class F>
void timed(benchmark::State& state, Runs& into, F&& body) {
    for (auto _ : state) {
        const double cpu0 = cpu_seconds_so_far();
        const auto t0 = std::chrono::steady_clock::now();
        body();
        into.wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        into.cpu.push_back(cpu_seconds_so_far() - cpu0);
    }
    state.counters["cpu ms"] = 1000 * ormalux::bench::median(into.cpu);
    state.counters["load"] = ormalux::bench::load_average();
}

// Ours beside the reference in medians, with the ratios and the goal.
void print_pair(const char* name, const Runs& ours, const Runs& reference, const char* tool, double goal) {
    if (ours.wall.empty() || reference.wall.empty()) return;
    using ormalux::bench::median;
    const double ow = median(ours.wall), oc = median(ours.cpu), rw = median(reference.wall), rc = median(reference.cpu);
    std::printf(
        "%s: ours %.0f ms wall, %.0f ms CPU; %s %.0f ms wall, %.0f ms CPU; ratio %.2fx wall, %.2fx CPU "
        "(goal %.1fx)\n",
        name, 1000 * ow, 1000 * oc, tool, 1000 * rw, 1000 * rc, ow / rw, oc / rc, goal);
}

// Runs a tool with its output drained (and thrown away), as the extractor's is.
void run_tool(const std::string& name, std::vector<std::string> args, benchmark::State& state) {
    auto program = ormalux::platform::find_in_path(name);
    if (!program) {
        state.SkipWithError((name + " is missing: run scripts/setup").c_str());
        return;
    }
    ormalux::platform::SpawnSpec spec{*program, std::move(args), {}, true, false};
    auto child = ormalux::platform::ChildProcess::spawn(spec);
    if (!child) {
        state.SkipWithError(child.error().c_str());
        return;
    }
    char buf[1 << 16];
    while (::read(child->stdout_fd(), buf, sizeof buf) > 0) {
    }
    (void)child->reap();
}

void BM_ExtractPdf500Pages(benchmark::State& state) {
    const auto& f = files();
    timed(state, pdf_ours, [&] {
        auto got = dr::run_extractor(dr::extractor_beside_program(), f.pdf);
        if (!got.text) state.SkipWithError(got.text.error().c_str());
        benchmark::DoNotOptimize(got);
    });
}
void BM_PdftotextPdf500Pages(benchmark::State& state) {
    const auto& f = files();
    timed(state, pdf_reference, [&] { run_tool("pdftotext", {f.pdf.string(), "-"}, state); });
}
void BM_ExtractDocx50MB(benchmark::State& state) {
    const auto& f = files();
    timed(state, docx_ours, [&] {
        auto got = dr::run_extractor(dr::extractor_beside_program(), f.docx);
        if (!got.text) state.SkipWithError(got.text.error().c_str());
        benchmark::DoNotOptimize(got);
    });
}
void BM_UnzipDocumentPart50MB(benchmark::State& state) {
    const auto& f = files();
    timed(state, docx_reference, [&] { run_tool("unzip", {"-p", f.docx.string(), "word/document.xml"}, state); });
}

// Ours and the reference take turns, so that a change of machine load
// favours neither.
#define EXTRACT_BENCH(fn, n) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(n)
EXTRACT_BENCH(BM_ExtractPdf500Pages, 3);
EXTRACT_BENCH(BM_PdftotextPdf500Pages, 3);
EXTRACT_BENCH(BM_ExtractPdf500Pages, 3);
EXTRACT_BENCH(BM_PdftotextPdf500Pages, 3);
EXTRACT_BENCH(BM_ExtractDocx50MB, 2);
EXTRACT_BENCH(BM_UnzipDocumentPart50MB, 2);
EXTRACT_BENCH(BM_ExtractDocx50MB, 2);
EXTRACT_BENCH(BM_UnzipDocumentPart50MB, 2);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    print_pair("pdf 500 pages", pdf_ours, pdf_reference, "pdftotext", 1.2);
    print_pair("docx 50 MB", docx_ours, docx_reference, "unzip -p", 2.0);
    std::printf("load %.2f\n", ormalux::bench::load_average());
    benchmark::Shutdown();
    return 0;
}
