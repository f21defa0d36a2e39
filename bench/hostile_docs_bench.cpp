// Hostile documents against the retrieval's bounds, one figure each:
// - a re-index of a corpus holding a 2 GB sparse text file, a 2 GB sparse PDF
//   and ten ordinary text files, against the runtime fake: the run's time and
//   the process's peak resident memory (goal: under 10 s and 150 MB, the two
//   big files reported as file errors). It runs first, so the peak is the
//   run's and not that of the fixtures built after it;
// - an HTML page nested 1,000,000 divisions deep through the extractor:
//   the time and the extractor's peak memory (goal: under 5 s);
// - an XLSX sheet declaring A1:XFD1048576 with 3,000,000 rows through the
//   extractor: the time to its refusal and the extractor's peak memory
//   (goal: under 1 s and 100 MB);
// - workbooks whose cells repeat a large text (an ODS cell of 1 MB repeated
//   ten million times, an ODS row of 1 MB repeated 10^9 times, an XLSX or
//   XLSB shared string of 2 MB referenced by 100,000 cells) through the
//   extractor: the time to the refusal and the peak memory (goal: under 2 s
//   and 200 MB each).
// ORMALUX_BENCH_DIR chooses where the files live (default: the system
// temporary folder); the sparse files take no disk.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>

#include "fakes/fake_runtime.h"
#include "services/document_readers/sandbox.h"
#include "services/rag/corpus.h"
#include "services/rag/reindex.h"
#include "support/xlsb_builder.h"
#include "support/zip_builder.h"
#include "util/files.h"
#include "util/vector_extension.h"

using namespace ormalux;
namespace fs = std::filesystem;
namespace dr = ormalux::services::document_readers;
namespace rag = ormalux::services::rag;

namespace {

constexpr uint64_t kSparseBytes = 2'000'000'000;

fs::path bench_root() {
    const char* dir = std::getenv("ORMALUX_BENCH_DIR");
    return (dir && *dir ? fs::path(dir) : fs::temp_directory_path()) / "ormalux-hostile-bench";
}

void sparse_file(const fs::path& p, const std::string& head) {
    std::ofstream(p, std::ios::binary) << head;
    fs::resize_file(p, kSparseBytes);
}

void BM_ReindexWithTwoSparse2GBFiles(benchmark::State& state) {
    if (!register_vector_extension()) return state.SkipWithError("vec0.so beside the benchmark");
    const fs::path data = bench_root() / "reindex";
    const char* id = "1765680000000_hostile";
    testing::FakeRuntime runtime;
    runtime.set_embed_dim(768);
    runtime.server().keep_request_bodies(false);
    double seconds = 0;
    size_t file_errors = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(data);
        if (!rag::rag_create_corpus(data, id, R"({"embedModel":"nomic-embed-text","embedDim":768})"))
            return state.SkipWithError("create failed");
        const fs::path docs = data / "corpora" / id / "docs";
        sparse_file(docs / "huge.txt", "a text file that is mostly a hole\n");
        sparse_file(docs / "huge.pdf", "%PDF-1.4\n");
        std::mt19937 rng(3);
        for (int i = 0; i < 10; ++i) {
            std::string text;
            while (text.size() < 20000) text += "word" + std::to_string(rng() % 100000) + (rng() % 9 ? " " : ".\n");
            std::ofstream(docs / ("doc" + std::to_string(i) + ".txt")) << text;
        }
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        auto r =
            rag::run_corpus_reindex(runtime.endpoints(), {data / "corpora" / id, "nomic-embed-text", 768}, nullptr);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!r) return state.SkipWithError(rag::rag_error_to_text(r.error()).c_str());
        file_errors = r->file_errors.size();
        if (r->docs_changed != 10) state.SkipWithError("the ten ordinary files were not all indexed");
    }
    fs::remove_all(data);
    state.counters["s"] = seconds / static_cast<double>(state.iterations());
    state.counters["file errors"] = static_cast<double>(file_errors);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak RSS MB"] = usage.ru_maxrss / 1024.0;
}
BENCHMARK(BM_ReindexWithTwoSparse2GBFiles)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Runs the extractor on `file` and reports its peak memory and CPU time.
void extract(benchmark::State& state, const fs::path& file, bool refused) {
    dr::Extraction got;
    for (auto _ : state) {
        got = dr::run_extractor(dr::extractor_beside_program(), file);
        if (got.text.ok() == refused)
            return state.SkipWithError((got.text ? "read, not refused" : got.text.error()).c_str());
    }
    if (!got.text) state.SetLabel(got.text.error());
    state.counters["extractor peak RSS MB"] = static_cast<double>(got.peak_rss_kib) / 1024.0;
    state.counters["extractor CPU s"] = got.cpu_seconds;
}

void BM_ExtractHtmlMillionDeep(benchmark::State& state) {
    fs::create_directories(bench_root());
    const fs::path file = bench_root() / "deep.html";
    {
        std::ofstream out(file);
        out << "<html><body>";
        for (int i = 0; i < 1'000'000; ++i) out << "<div>";
        out << "deep text";
        for (int i = 0; i < 1'000'000; ++i) out << "</div>";
        out << "</body></html>";
    }
    extract(state, file, false);
    fs::remove(file);
}
BENCHMARK(BM_ExtractHtmlMillionDeep)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ExtractDeclaredHugeSheet(benchmark::State& state) {
    fs::create_directories(bench_root());
    const fs::path file = bench_root() / "huge.xlsx";
    {
        std::string sheet = R"(<worksheet><dimension ref="A1:XFD1048576"/><sheetData>)";
        for (int r = 1; r <= 3'000'000; ++r) {
            const std::string n = std::to_string(r);
            sheet += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c></row>";
        }
        sheet += "</sheetData></worksheet>";
        (void)write_file_atomic(
            file, testing::make_zip(
                      {{"xl/workbook.xml", R"(<workbook xmlns:r="r"><sheets>)"
                                           R"(<sheet name="Big" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
                       {"xl/_rels/workbook.xml.rels",
                        R"(<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/>)"
                        R"(</Relationships>)"},
                       {"xl/worksheets/sheet1.xml", sheet}}));
    }
    extract(state, file, true);
    fs::remove(file);
}
BENCHMARK(BM_ExtractDeclaredHugeSheet)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

std::string ods(const std::string& row) {
    return testing::make_zip(
        {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", true},
         {"content.xml", R"(<office:document-content xmlns:office="o" xmlns:table="t" xmlns:text="x"><office:body>)"
                         R"(<office:spreadsheet><table:table table:name="S">)" +
                             row + "</table:table></office:spreadsheet></office:body></office:document-content>"}});
}

void BM_ExtractSheetBomb(benchmark::State& state) {
    fs::create_directories(bench_root());
    const std::string mib(1u << 20, 'x'), two_mib(2u << 20, 'y');
    std::string bytes, label;
    switch (state.range(0)) {
        case 0:
            label = "ODS cell of 1 MB x 10,000,000";
            bytes = ods(R"(<table:table-row><table:table-cell table:number-columns-repeated="10000000" )"
                        R"(office:value-type="string" office:string-value=")" +
                        mib + R"("/></table:table-row>)");
            break;
        case 1:
            label = "ODS row of 1 MB x 10^9";
            bytes = ods(R"(<table:table-row table:number-rows-repeated="1000000000"><table:table-cell )"
                        R"(office:value-type="string" office:string-value=")" +
                        mib + R"("/></table:table-row>)");
            break;
        case 2: {
            label = "XLSX shared string of 2 MB x 100,000 cells";
            std::string cells;
            for (int r = 1; r <= 1000; ++r) {
                cells += "<row r=\"" + std::to_string(r) + "\">";
                for (int c = 0; c < 100; ++c) cells += R"(<c t="s"><v>0</v></c>)";
                cells += "</row>";
            }
            bytes = testing::make_zip(
                {{"xl/workbook.xml", R"(<workbook xmlns:r="r"><sheets>)"
                                     R"(<sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
                 {"xl/_rels/workbook.xml.rels",
                  R"(<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>)"},
                 {"xl/sharedStrings.xml", "<sst><si><t>" + two_mib + "</t></si></sst>", true},
                 {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + cells + "</sheetData></worksheet>"}});
            break;
        }
        default: {
            label = "XLSB shared string of 2 MB x 100,000 cells";
            std::string records;
            for (uint32_t r = 0; r < 1000; ++r) {
                records += testing::xlsb_record(0, testing::le32(r));
                for (uint32_t c = 0; c < 100; ++c)
                    records += testing::xlsb_record(7, testing::le32(c) + testing::le32(0) + testing::le32(0));
            }
            bytes = testing::xlsb({two_mib}, records);
        }
    }
    // Named xlsx, as the scan lists every workbook kind but xls.
    const fs::path file = bench_root() / "bomb.xlsx";
    (void)write_file_atomic(file, bytes);
    extract(state, file, true);
    state.SetLabel(label);
    fs::remove(file);
}
BENCHMARK(BM_ExtractSheetBomb)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
