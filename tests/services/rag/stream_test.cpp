// Plain-text files are read, chunked and embedded as a stream: the same
// chunks in the same order as from the whole text, in bounded memory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>

#include "rag_fixture.h"
#include "services/rag/chunk.h"
#include "services/rag/extract.h"
#include "services/rag/scan.h"
#include "util/utf8.h"

namespace ormalux::services::rag::test {
namespace {

namespace fs = std::filesystem;
using testing::FakeRuntime;
using testing::Reply;

// The windows counted on scalar values directly: the oracle for both forms.
std::vector<TextChunk> windows_of(std::string_view text) {
    const std::u32string scalars = utf8_to_scalars(text);
    std::vector<TextChunk> out;
    for (size_t start = 0; start < scalars.size(); start += kChunkStep) {
        const size_t end = std::min(start + kChunkWindow, scalars.size());
        std::string piece;
        for (size_t i = start; i < end; ++i) append_utf8(piece, scalars[i]);
        out.push_back({piece, static_cast<uint32_t>(start), static_cast<uint32_t>(end)});
        if (end == scalars.size()) break;
    }
    return out;
}

TEST(ChunkStream, PiecesOfAnySizeGiveTheChunksOfTheWholeText) {
    std::mt19937 rng(7);
    const std::string units[] = {"a", "é", "€", "\xF0\x9F\x98\x80", "\n"};
    for (size_t n : {0u, 1u, 100u, 599u, 600u, 601u, 1100u, 1101u, 5000u}) {
        std::string text;
        for (size_t i = 0; i < n; ++i) text += units[rng() % std::size(units)];
        const auto want = windows_of(text);
        EXPECT_EQ(chunk_text(text), want) << n;
        for (size_t most : {1u, 3u, 499u, 4096u}) {
            SCOPED_TRACE(::testing::Message() << n << " scalars, pieces of up to " << most << " bytes");
            ChunkStream stream;
            std::vector<TextChunk> got;
            for (size_t at = 0; at < text.size();) {
                // Cut only between scalar values, as the stream's pieces are.
                size_t len = std::min(1 + rng() % most, text.size() - at);
                while (at + len < text.size() && (static_cast<unsigned char>(text[at + len]) & 0xc0) == 0x80) ++len;
                stream.push(std::string_view(text).substr(at, len), got);
                at += len;
            }
            stream.finish(got);
            EXPECT_EQ(got, want);
        }
    }
}

// A read ends every 1 MiB; whatever a read cuts there, the pieces are
// well-formed and joined give the whole file's lossy text.
TEST(PlainTextStream, ReadsCutAnywhereGiveTheWholeText) {
    ormalux::testing::TempDir dir;
    const size_t mib = 1u << 20;
    const std::string tails[] = {
        "\xE2\x82\xAC",      // a whole sequence across the cut
        "\xF0\x9F\x98\x80",  // four bytes across it
        "\xE2\x82"
        "x",                     // a sequence cut short, then more text
        "\x80\x80\x80\x80\x80",  // stray continuation bytes
        "\xF0\x9F\x98",          // cut short at the end of the file
        "\xC3",                  // a lone lead byte at the end
    };
    for (const auto& tail : tails) {
        for (size_t before : {mib - 3, mib - 2, mib - 1, mib}) {
            SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(tail) << " at " << before);
            std::string bytes(before, 'a');
            bytes += tail + std::string(10, 'b') + tail;
            write_file(dir / "doc.txt", bytes);
            auto stream = PlainTextStream::open(dir / "doc.txt");
            ASSERT_TRUE(stream) << stream.error();
            std::string joined;
            size_t pieces = 0;
            for (;;) {
                auto piece = stream->next();
                ASSERT_TRUE(piece) << piece.error();
                if (!*piece) break;
                EXPECT_TRUE(is_valid_utf8(**piece));
                joined += **piece;
                ++pieces;
            }
            EXPECT_GE(pieces, 2u);
            EXPECT_EQ(joined, utf8_lossy(bytes));
            EXPECT_EQ(*extract_text(dir / "doc.txt"), joined);
        }
    }
}

class StreamedReindex : public RagTest {};

// The index of a streamed file is the index of its whole text, in order.
TEST_F(StreamedReindex, ALargeTextFileGivesTheChunksOfItsWholeText) {
    std::string text;
    for (int i = 0; text.size() < (3u << 20) + 123; ++i) text += "row " + std::to_string(i) + ",naïve café €\n";
    write_file(docs() / "big.csv", text);
    auto r = reindex();
    ASSERT_TRUE(r) << rag_error_to_text(r.error());
    const auto want = windows_of(text);
    EXPECT_EQ(r->chunks_added, want.size());
    auto stored = chunks();
    std::sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) { return a.chunk_ix < b.chunk_ix; });
    ASSERT_EQ(stored.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(stored[i].text, want[i].text) << i;
        ASSERT_EQ(stored[i].char_start, want[i].char_start) << i;
        ASSERT_EQ(stored[i].char_end, want[i].char_end) << i;
    }
    EXPECT_EQ(count("SELECT count(*) FROM docs WHERE rel_path = 'big.csv'"), 1);
}

// A small file's text comes from the scan's own read, a larger one's from
// reading it again, and a small file opened alone is read once: on every
// side of those sizes the text and the index are those of the whole file.
TEST_F(StreamedReindex, ASmallFileGivesTheTextAndChunksOfTheWholeFileFromOneRead) {
    const std::string tail = "caf\xC3\xA9 \xE2\x82\xAC \xFF end \xF0\x9F\x98";  // ill-formed twice
    std::map<std::string, std::string> files;
    for (size_t size : {size_t{0}, tail.size(), kKeptFileBytes - 1, kKeptFileBytes, kKeptFileBytes + 1})
        files["doc-" + std::to_string(size) + ".txt"] = size ? std::string(size - tail.size(), 'a') + tail : "";
    for (const auto& [name, bytes] : files) write_file(docs() / name, bytes);
    auto r = reindex();
    ASSERT_TRUE(r) << rag_error_to_text(r.error());
    EXPECT_EQ(r->docs_changed, files.size());
    std::map<std::string, std::vector<TextChunk>> stored;
    auto rows = chunks();
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.chunk_ix < b.chunk_ix; });
    for (const auto& c : rows)
        stored[c.doc_path].push_back({c.text, static_cast<uint32_t>(c.char_start), static_cast<uint32_t>(c.char_end)});
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const std::string text = utf8_lossy(bytes);
        EXPECT_EQ(stored[name], windows_of(text));
        auto stream = PlainTextStream::open(docs() / name);
        ASSERT_TRUE(stream) << stream.error();
        std::string joined;
        for (;;) {
            auto piece = stream->next();
            ASSERT_TRUE(piece) << piece.error();
            if (!*piece) break;
            joined += **piece;
        }
        EXPECT_EQ(joined, text);
        EXPECT_EQ(*extract_text(docs() / name), text);
    }
    EXPECT_EQ(count("SELECT count(*) FROM docs"), static_cast<int64_t>(files.size()));
}

// A re-index in a child process, its peak resident memory in MiB.
double child_peak_mib(const fs::path& corpus, const std::string& url) {
    const std::string exe = ORMALUX_REINDEX_CHILD;
    char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(corpus.c_str()), const_cast<char*>(url.c_str()),
                    nullptr};
    pid_t pid = fork();
    if (pid == 0) {
        execv(exe.c_str(), argv);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

TEST_F(StreamedReindex, MemoryStaysBoundedWhateverTheFilesSize) {
    // Every batch fails fast: the run still reads and chunks the whole file.
    runtime.on("POST", "/api/embed", Reply::with_body(500, "busy").keep_alive());
    std::string line;
    for (int i = 0; i < 20; ++i) line += "word" + std::to_string(i) + " ";
    line += "\n";
    {
        std::ofstream out(docs() / "large.txt", std::ios::binary);
        for (size_t written = 0; written < (96u << 20); written += line.size()) out << line;
    }
    const double peak = child_peak_mib(corpus(), runtime.base_url());
    ASSERT_GT(peak, 0) << "the child re-index failed";
    EXPECT_LT(peak, 64.0) << "a 96 MiB text file";
}

}  // namespace
}  // namespace ormalux::services::rag::test
