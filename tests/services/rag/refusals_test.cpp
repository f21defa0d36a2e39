// Files the corpus refuses instead of reading: each is reported as a file
// error, costs no embedding request and leaves no row behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "rag_fixture.h"
#include "services/document_readers/limits.h"
#include "services/rag/extract.h"
#include "services/rag/scan.h"
#include "util/hash.h"
#include "util/utf8.h"

namespace ormalux::services::rag::test {
namespace {

namespace fs = std::filesystem;
using document_readers::kMaxFileBytes;

// A file of `size` bytes that takes no disk: a hole, read back as NULs.
void sparse_file(const fs::path& p, uint64_t size, const std::string& head = "") {
    write_file(p, head);
    fs::resize_file(p, size);
}

class Refusals : public RagTest {
protected:
    size_t embeds() const { return runtime.request_count("POST", "/api/embed"); }
    std::map<std::string, std::string> file_errors(const records::RagReindexStats& s) {
        std::map<std::string, std::string> out;
        for (const auto& e : s.file_errors) out[e.rel_path] = e.reason;
        return out;
    }
};

TEST_F(Refusals, EachHostileFileIsAFileErrorAndNeverIndexed) {
    write_file(data.path() / "outside" / "secret.txt", "not for the corpus");
    const std::string outside = "Refused: the link points outside the collection, to ";
    struct Case {
        const char* rel_path;
        std::function<void(const fs::path&)> make;
        std::string reason;
    };
    const Case cases[] = {
        {"huge.txt", [](const fs::path& p) { sparse_file(p, kMaxFileBytes + 1, "text"); },
         document_readers::file_too_large_text()},
        {"huge.pdf", [](const fs::path& p) { sparse_file(p, 2 * kMaxFileBytes, "%PDF-1.4\n"); },
         document_readers::file_too_large_text()},
        {"holes.txt", [](const fs::path& p) { sparse_file(p, 1 << 20, "a few words, then a hole"); },
         "Refused: the file is mostly NUL bytes, not text"},
        {"secret.txt", [&](const fs::path& p) { fs::create_symlink(data.path() / "outside" / "secret.txt", p); },
         outside + (data.path() / "outside" / "secret.txt").string()},
        {"etc", [](const fs::path& p) { fs::create_directory_symlink("/etc", p); }, outside + "/etc"},
        {"zero.txt", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, outside + "/dev/zero"},
    };
    write_file(docs() / "good.txt", "a good document");
    for (const auto& c : cases) c.make(docs() / c.rel_path);
    // A link out of docs/ that names no listed kind is not a document at all.
    fs::create_symlink("/etc/passwd", docs() / "passwd");

    auto r = reindex();
    ASSERT_TRUE(r) << rag_error_to_text(r.error());
    auto errors = file_errors(*r);
    for (const auto& c : cases) EXPECT_EQ(errors[c.rel_path], c.reason) << c.rel_path;
    EXPECT_EQ(errors.size(), std::size(cases));
    EXPECT_EQ(r->docs_scanned, std::size(cases) + 1);
    EXPECT_EQ(r->docs_changed, 1u);
    EXPECT_EQ(embeds(), 1u);
    EXPECT_EQ(count("SELECT count(*) FROM docs"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM chunks WHERE doc_path <> 'good.txt'"), 0);
}

TEST_F(Refusals, AFileThatGrowsPastTheCapLosesItsRows) {
    write_file(docs() / "notes.txt", "notes that will grow");
    ASSERT_TRUE(reindex());
    ASSERT_EQ(count("SELECT count(*) FROM chunks"), 1);
    sparse_file(docs() / "notes.txt", kMaxFileBytes + 1, "notes that grew");
    auto r = reindex();
    ASSERT_TRUE(r) << rag_error_to_text(r.error());
    EXPECT_EQ(file_errors(*r)["notes.txt"], document_readers::file_too_large_text());
    EXPECT_EQ(r->docs_removed, 1u);
    EXPECT_EQ(count("SELECT count(*) FROM docs"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM chunks_vec"), 0);
}

TEST_F(Refusals, NamesThatAreNotUtf8NeverShareADocument) {
    // An earlier run stored the lossy name these two collapsed into.
    {
        CorpusDb db = open_db();
        records::RagDocRecord old{sha256_hex("bad\uFFFDname.txt"), "bad\uFFFDname.txt", 3, sha256_hex("old"), true};
        ASSERT_TRUE(upsert_doc(db, old, "t"));
    }
    write_file(docs() / "bad\xffname.txt", "first file");
    write_file(docs() / "bad\xfename.txt", "second file");
    write_file(docs() / "sub\xff" / "inner.txt", "in a folder whose name is not UTF-8");
    write_file(docs() / "fine.txt", "a well-named file");

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        auto r = reindex();
        ASSERT_TRUE(r) << rag_error_to_text(r.error());
        std::vector<std::string> reasons;
        for (const auto& e : r->file_errors) reasons.push_back(e.reason);
        std::sort(reasons.begin(), reasons.end());
        EXPECT_EQ(reasons, (std::vector<std::string>{"Refused: the name bad\\xFEname.txt is not valid UTF-8",
                                                     "Refused: the name bad\\xFFname.txt is not valid UTF-8",
                                                     "Refused: the name sub\\xFF/inner.txt is not valid UTF-8"}));
        EXPECT_EQ(r->docs_removed, run == 0 ? 1u : 0u);
        EXPECT_EQ(r->docs_changed, run == 0 ? 1u : 0u);  // nothing swaps from run to run
        EXPECT_EQ(count("SELECT count(*) FROM docs"), 1);
        EXPECT_EQ(count("SELECT count(*) FROM docs WHERE rel_path = 'fine.txt'"), 1);
    }
}

TEST_F(Refusals, TheScanHashesAsAStreamAndNeverReadsAFifo) {
    // Over a piece of the stream's buffer, so the hash joins several reads.
    std::string text;
    for (int i = 0; text.size() < (3u << 20) + 17; ++i) text += "line " + std::to_string(i) + "\n";
    write_file(docs() / "long.txt", text);
    ASSERT_EQ(::mkfifo((docs() / "pipe.txt").c_str(), 0600), 0);
    CorpusDb db = open_db();
    auto scan = scan_corpus_docs(docs(), db);
    ASSERT_TRUE(scan) << scan.error();
    std::map<std::string, const ScannedDoc*> by_path;
    for (const auto& d : scan->docs) by_path[d.record.rel_path] = &d;
    ASSERT_EQ(by_path.size(), 2u);
    EXPECT_EQ(by_path["long.txt"]->record.content_hash, sha256_hex(text));
    EXPECT_EQ(by_path["long.txt"]->record.bytes, text.size());
    ASSERT_TRUE(by_path["pipe.txt"]->read_error);
    EXPECT_EQ(by_path["pipe.txt"]->read_error->rfind("metadata failed for " + (docs() / "pipe.txt").string(), 0), 0u)
        << *by_path["pipe.txt"]->read_error;
    EXPECT_FALSE(by_path["pipe.txt"]->refused);  // a passing failure: its rows would stay
}

TEST(PlainText, TextIsKeptAndMostlyNulIsRefused) {
    testing::TempDir dir;
    struct Case {
        std::string bytes;
        std::string text;  // or the error text
        bool refused;
    };
    const std::string nul_refusal = "Refused: the file is mostly NUL bytes, not text";
    const std::string utf16 = std::string("\xFF\xFE", 2) + std::string("h\0i\0", 4);
    const Case cases[] = {
        {"plain words", "plain words", false},
        {"", "", false},
        // UTF-16 text is half NUL: kept as it is, not converted.
        {utf16, utf8_lossy(utf16), false},
        {std::string("a\0\0", 3), nul_refusal, true},
        {std::string(4096, '\0') + "tail", nul_refusal, true},
    };
    for (const auto& c : cases) {
        write_file(dir / "doc.txt", c.bytes);
        auto got = extract_text(dir / "doc.txt");
        ASSERT_EQ(got.ok(), !c.refused) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(got ? *got : got.error(), c.text) << ::testing::PrintToString(c.bytes);
    }
    sparse_file(dir / "huge.md", kMaxFileBytes + 1, "# heading");
    auto huge = extract_text(dir / "huge.md");
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), document_readers::file_too_large_text());
}

}  // namespace
}  // namespace ormalux::services::rag::test
