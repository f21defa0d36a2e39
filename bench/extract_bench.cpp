// Extraction speed beside the standard tools, on the same files in the same
// run: a 500-page PDF against `pdftotext FILE -`, and a 50 MB DOCX against
// `unzip -p FILE word/document.xml` (which only inflates the main part; we
// inflate it, parse it and lay out its text). Our side includes starting the
// extractor process, as every indexed document does. Goals: at most 1.2x
// pdftotext's time, at most 2x unzip's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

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
    for (auto _ : state) {
        auto got = dr::run_extractor(dr::extractor_beside_program(), f.pdf);
        if (!got.text) state.SkipWithError(got.text.error().c_str());
        benchmark::DoNotOptimize(got);
    }
}
void BM_PdftotextPdf500Pages(benchmark::State& state) {
    const auto& f = files();
    for (auto _ : state) run_tool("pdftotext", {f.pdf.string(), "-"}, state);
}
void BM_ExtractDocx50MB(benchmark::State& state) {
    const auto& f = files();
    for (auto _ : state) {
        auto got = dr::run_extractor(dr::extractor_beside_program(), f.docx);
        if (!got.text) state.SkipWithError(got.text.error().c_str());
        benchmark::DoNotOptimize(got);
    }
}
void BM_UnzipDocumentPart50MB(benchmark::State& state) {
    const auto& f = files();
    for (auto _ : state) run_tool("unzip", {"-p", f.docx.string(), "word/document.xml"}, state);
}

BENCHMARK(BM_ExtractPdf500Pages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PdftotextPdf500Pages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ExtractDocx50MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UnzipDocumentPart50MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
