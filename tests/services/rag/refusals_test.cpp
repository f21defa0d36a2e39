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
#include "services/rag/refusals.h"
#include "services/rag/scan.h"
#include "util/hash.h"
#include "util/utf8.h"

namespace ormalux::services::rag::test {
namespace {

namespace fs = std::filesystem;
using document_readers::kMaxFileBytes;

// A file of `size` bytes that takes no disk: a hole, read back as NULs.
void sparse_file(const fs::path& p, uint64_t size, const std::string& head = "") {
    // The head is written first and the file then stretched to `size`. A `size` smaller than the
    // head would cut the head instead.
    write_file(p, head);
    fs::resize_file(p, size);
}

class Refusals : public RagTest {
protected:
    // Counts from the start of the test, so a test that indexes more than once compares with an
    // earlier value.
    size_t embeds() const { return runtime.request_count("POST", "/api/embed"); }
    // Keyed by the path as reported: of two errors under the same path only the later one is kept.
    // Tests where names can coincide read the list itself.
    std::map<std::string, std::string> file_errors(const records::RagReindexStats& s) {
        std::map<std::string, std::string> out;
        for (const auto& e : s.file_errors) out[e.rel_path] = e.reason;
        return out;
    }
};

TEST_F(Refusals, EachHostileFileIsAFileErrorAndNeverIndexed) {
    write_file(data.path() / "outside" / "secret.txt", "not for the corpus");
    // The reason ends with the link's target, which each case below appends.
    const std::string outside = "Refused: the link points outside the collection, to ";
    struct Case {
        const char* rel_path;
        std::function<void(const fs::path&)> make;
        std::string reason;
    };
    // The sizes sit on both sides of the cap: huge.txt is one byte over it, while holes.txt is
    // under it and is refused for its content. /dev/zero has no end, so it must be refused as a
    // link before anything reads it. The linked folder is reported once, under its own name, not
    // once for each file below it.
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
    // One sound document shows that the refusals do not stop the run.
    write_file(docs() / "good.txt", "a good document");
    for (const auto& c : cases) c.make(docs() / c.rel_path);
    // A link out of docs/ that names no listed kind is not a document at all.
    fs::create_symlink("/etc/passwd", docs() / "passwd");

    auto r = reindex();
    ASSERT_TRUE(r) << rag_error_to_text(r.error());
    auto errors = file_errors(*r);
    // Looking up a missing path adds it with an empty reason, which fails here. The size check
    // after the loop catches the opposite, an error that was not expected, such as one for passwd.
    for (const auto& c : cases) EXPECT_EQ(errors[c.rel_path], c.reason) << c.rel_path;
    EXPECT_EQ(errors.size(), std::size(cases));
    // Six refused entries and good.txt make seven; passwd is not counted.
    EXPECT_EQ(r->docs_scanned, std::size(cases) + 1);
    EXPECT_EQ(r->docs_changed, 1u);
    // The one request is for good.txt.
    EXPECT_EQ(embeds(), 1u);
    EXPECT_EQ(count("SELECT count(*) FROM docs"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM chunks WHERE doc_path <> 'good.txt'"), 0);
}

TEST_F(Refusals, ADocsFolderThatIsALinkIsRefusedAndNothingBelowItRead) {
    write_file(docs() / "mine.txt", "indexed while docs/ was a folder");
    // Gives the corpus rows to lose; without them the zero counts at the end would hold anyway.
    ASSERT_TRUE(reindex());
    const size_t before = embeds();
    write_file(data.path() / "elsewhere" / "secret.txt", "not for the corpus");
    fs::remove_all(docs());
    fs::create_directory_symlink(data.path() / "elsewhere", docs());

    auto r = reindex();
    ASSERT_TRUE(r) << rag_error_to_text(r.error());
    // A single error stands for the whole folder, under ".", the path of docs/ relative to itself.
    EXPECT_EQ(file_errors(*r),
              (std::map<std::string, std::string>{{".", "Refused: the link points outside the collection, to " +
                                                            fs::canonical(data.path() / "elsewhere").string()}}));
    // A refused folder counts as holding no documents, so the row for mine.txt goes as it would
    // for a deleted file.
    EXPECT_EQ(r->docs_removed, 1u);
    EXPECT_EQ(embeds(), before);
    EXPECT_EQ(count("SELECT count(*) FROM docs"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM chunks"), 0);
    auto listed = rag_scan_docs(data.path(), kCorpusId);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    // The document list agrees with the re-index: one entry for the folder and nothing from behind
    // the link.
    EXPECT_EQ((*listed)[0].rel_path, ".");
    EXPECT_FALSE((*listed)[0].indexed);
}

// The page's document list shows every file of a listed kind, the refused
// ones too, each as the re-index names it in its file errors.
TEST_F(Refusals, TheDocumentListNamesWhatTheReindexRefuses) {
    write_file(docs() / "good.txt", "a good document");
    sparse_file(docs() / "huge.txt", kMaxFileBytes + 1, "text");
    // The byte FF cannot occur in UTF-8, so the file is listed with U+FFFD in its place. The hex
    // escape takes in every hex digit that follows it; it ends here because "n" is not one.
    write_file(docs() / "bad\xffname.txt", "a name that is not UTF-8");
    write_file(data.path() / "outside" / "secret.txt", "not for the corpus");
    fs::create_symlink(data.path() / "outside" / "secret.txt", docs() / "secret.txt");

    auto r = reindex();
    ASSERT_TRUE(r) << rag_error_to_text(r.error());
    auto listed = rag_scan_docs(data.path(), kCorpusId);
    ASSERT_TRUE(listed) << listed.error();
    std::map<std::string, records::RagDocRecord> by_path;
    for (const auto& d : *listed) by_path[d.rel_path] = d;
    ASSERT_EQ(by_path.size(), 4u);
    EXPECT_TRUE(by_path["good.txt"].indexed);
    EXPECT_EQ(by_path["good.txt"].content_hash, sha256_hex("a good document"));
    EXPECT_EQ(by_path["huge.txt"].bytes, kMaxFileBytes + 1);
    // The size reported for a link is that of its target, 18 bytes here.
    EXPECT_EQ(by_path["secret.txt"].bytes, std::string("not for the corpus").size());
    auto errors = file_errors(*r);
    for (const char* refused : {"huge.txt", "bad\uFFFDname.txt", "secret.txt"}) {
        SCOPED_TRACE(refused);
        // Checked first because the lookups below would add a blank record for a missing path, and
        // a blank record is not indexed and has no hash either.
        ASSERT_TRUE(by_path.count(refused));
        EXPECT_FALSE(by_path[refused].indexed);
        EXPECT_EQ(by_path[refused].content_hash, "");
        // The id is the SHA-256 of the path as displayed, so for the badly named file it comes
        // from the text with U+FFFD, not from the bytes on disk.
        EXPECT_EQ(by_path[refused].doc_id, sha256_hex(refused));
        EXPECT_TRUE(errors.count(refused));
    }
    EXPECT_EQ(errors.size(), 3u);
}

// A file whose text could not be extracted is not read again while its size
// and modification time stay; a change of either makes it read anew.
TEST_F(Refusals, AFailedFileIsNotReadAgainUntilItChanges) {
    const fs::path blank = docs() / "blank.txt";
    // The length is given because a plain literal would end at the first NUL. Two NULs in three
    // bytes are enough to be refused.
    write_file(blank, std::string("a\0\0", 3));
    write_file(docs() / "broken.pdf", "%PDF-not really");
    const std::string nul_refusal = "Refused: the file is mostly NUL bytes, not text";
    auto first = reindex();
    ASSERT_TRUE(first) << rag_error_to_text(first.error());
    auto first_errors = file_errors(*first);
    EXPECT_EQ(first_errors["blank.txt"], nul_refusal);
    // Only the presence of an error is checked, as its wording is the PDF reader's.
    ASSERT_TRUE(first_errors.count("broken.pdf"));
    EXPECT_EQ(count("SELECT count(*) FROM refused_files"), 2);

    // Other content, same size, the modification time put back: only a read
    // would see the change.
    const auto mtime = fs::last_write_time(blank);
    write_file(blank, "abc");
    fs::last_write_time(blank, mtime);
    auto second = reindex();
    ASSERT_TRUE(second) << rag_error_to_text(second.error());
    // The remembered reasons are reported again, so a skipped file stays visible to the user on
    // every run.
    EXPECT_EQ(file_errors(*second), first_errors);
    // Refused files count here although no embedding was asked for, as the next line confirms.
    EXPECT_EQ(second->embed_failures, 2u);
    EXPECT_EQ(embeds(), 0u);
    {
        // Held in a block of its own so that this connection is closed before the next re-index.
        CorpusDb db = open_db();
        auto scan = scan_corpus_docs(docs(), db);
        ASSERT_TRUE(scan) << scan.error();
        for (const auto& d : scan->docs)
            if (d.record.rel_path == "blank.txt") {
                // The expected hash is that of the old bytes. The scan took it from the remembered
                // refusal; reading the file would have given the hash of "abc".
                EXPECT_EQ(d.record.content_hash, sha256_hex(std::string("a\0\0", 3)));
            }
    }

    // The size is still three bytes, so the modification time alone must bring about the new read.
    fs::last_write_time(blank, mtime + std::chrono::seconds(1));
    auto third = reindex();
    ASSERT_TRUE(third) << rag_error_to_text(third.error());
    EXPECT_EQ(file_errors(*third).count("blank.txt"), 0u);
    EXPECT_EQ(third->docs_changed, 1u);
    EXPECT_EQ(count("SELECT count(*) FROM docs WHERE rel_path = 'blank.txt'"), 1);
    // Success clears the memory; the file now has a row in docs instead.
    EXPECT_EQ(count("SELECT count(*) FROM refused_files WHERE rel_path = 'blank.txt'"), 0);

    fs::remove(docs() / "broken.pdf");  // a vanished file takes its memory along
    ASSERT_TRUE(reindex());
    EXPECT_EQ(count("SELECT count(*) FROM refused_files"), 0);
}

// An extraction stopped for making no progress was the run's trouble (a hung
// mount, a stopped extractor), not the file's: the next run reads the file
// again, also when an earlier run put the stall in the list.
TEST_F(Refusals, AStalledExtractionIsTriedAgainByTheNextRun) {
    ASSERT_TRUE(reindex());
    const fs::path notes = docs() / "notes.txt";
    write_file(notes, "a sound document");
    {
        CorpusDb db = open_db();
        struct stat st {};
        ASSERT_EQ(::stat(notes.c_str(), &st), 0);
        // Seconds and nanoseconds joined into one number, so 5 s and 20 ns become 5'000'000'020.
        // It must equal the value the scan computes: with any other the file would seem changed,
        // and the test would pass without trying the stall.
        const int64_t mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        // Size, time and hash all match the file on disk, which leaves the reason as the only
        // ground for reading it again.
        RememberedRefusal stalled{static_cast<uint64_t>(st.st_size), mtime_ns, sha256_hex("a sound document"),
                                  document_readers::extraction_stalled_text()};
        ASSERT_TRUE(remember_refusal(db, "notes.txt", stalled));
    }
    auto next = reindex();
    ASSERT_TRUE(next) << rag_error_to_text(next.error());
    EXPECT_TRUE(file_errors(*next).empty());
    EXPECT_EQ(next->docs_changed, 1u);
    // The planted entry must be gone once the file has been indexed.
    EXPECT_EQ(count("SELECT count(*) FROM refused_files"), 0);
}

// The decision rests on the reason's text alone, so rewording a message can change whether it is
// remembered. "Extraction failed:" occurs on both sides: a crash on this document is kept, an
// incomplete answer from the extractor is not. The beginning of a message is therefore not enough
// to decide by.
TEST(FileRefusal, KeepsWhatTheFileCausesAndNotWhatTheRunDoes) {
    const struct {
        std::string reason;
        bool kept;
    } cases[] = {
        {"Refused: the file is mostly NUL bytes, not text", true},
        {"Extraction failed: the reader crashed on this document (signal SIGSEGV)", true},
        {"Extraction stopped: the document needed more than 60 s of CPU time", true},
        {"PDF: no text", true},
        {document_readers::extraction_stalled_text(), false},
        {"Could not read file: Permission denied", false},
        {"Extraction failed: the extractor's answer is incomplete", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_file_refusal(c.reason), c.kept) << c.reason;
}

TEST_F(Refusals, AFileThatGrowsPastTheCapLosesItsRows) {
    write_file(docs() / "notes.txt", "notes that will grow");
    ASSERT_TRUE(reindex());
    // A text this short makes a single chunk.
    ASSERT_EQ(count("SELECT count(*) FROM chunks"), 1);
    sparse_file(docs() / "notes.txt", kMaxFileBytes + 1, "notes that grew");
    auto r = reindex();
    ASSERT_TRUE(r) << rag_error_to_text(r.error());
    EXPECT_EQ(file_errors(*r)["notes.txt"], document_readers::file_too_large_text());
    // A document that had rows and is now refused counts as removed, not as changed.
    EXPECT_EQ(r->docs_removed, 1u);
    EXPECT_EQ(count("SELECT count(*) FROM docs"), 0);
    // The vectors sit in a table of their own, so they are checked apart from the docs rows.
    EXPECT_EQ(count("SELECT count(*) FROM chunks_vec"), 0);
}

TEST_F(Refusals, NamesThatAreNotUtf8NeverShareADocument) {
    // An earlier run stored the lossy name these two collapsed into.
    {
        CorpusDb db = open_db();
        // The id is the hash of the lossy name, as it would be for a real document; this is the
        // row that both files below could claim.
        records::RagDocRecord old{sha256_hex("bad\uFFFDname.txt"), "bad\uFFFDname.txt", 3, sha256_hex("old"), true};
        ASSERT_TRUE(upsert_doc(db, old, "t"));
    }
    write_file(docs() / "bad\xffname.txt", "first file");
    write_file(docs() / "bad\xfename.txt", "second file");
    write_file(docs() / "sub\xff" / "inner.txt", "in a folder whose name is not UTF-8");
    write_file(docs() / "fine.txt", "a well-named file");

    // The first run clears the old row and indexes fine.txt; the second has to find nothing to do.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        auto r = reindex();
        ASSERT_TRUE(r) << rag_error_to_text(r.error());
        // Taken from the list and not through file_errors(), because the two "bad" names can be
        // displayed alike and a map would keep one of them. The reasons tell them apart by
        // spelling out the byte.
        std::vector<std::string> reasons;
        for (const auto& e : r->file_errors) reasons.push_back(e.reason);
        // Directory order is not fixed, so the reasons are sorted before comparing: FE, then FF,
        // then "sub".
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
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
    // scan that tried it would hang instead of failing.
    ASSERT_EQ(::mkfifo((docs() / "pipe.txt").c_str(), 0600), 0);
    CorpusDb db = open_db();
    auto scan = scan_corpus_docs(docs(), db);
    ASSERT_TRUE(scan) << scan.error();
    // The pointers lead into scan->docs, so `scan` has to outlive the map and its list must not
    // change.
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

// Calls extract_text directly, with no corpus or database. The NUL limit is pinned from both
// sides: two NULs in six bytes are kept, two in three are refused, and an empty file is valid
// text.
TEST(PlainText, TextIsKeptAndMostlyNulIsRefused) {
    testing::TempDir dir;
    struct Case {
        std::string bytes;
        std::string text;  // or the error text
        bool refused;
    };
    const std::string nul_refusal = "Refused: the file is mostly NUL bytes, not text";
    // Built in two pieces with explicit lengths: the byte order mark FF FE, then "hi" at two bytes
    // a letter. The NULs would cut short a string made from a plain literal.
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
        // Stops the test on a mismatch, so the next line compares text with text or error with
        // error.
        ASSERT_EQ(got.ok(), !c.refused) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(got ? *got : got.error(), c.text) << ::testing::PrintToString(c.bytes);
    }
    // The cap holds for Markdown as well, although the file starts with a proper heading.
    sparse_file(dir / "huge.md", kMaxFileBytes + 1, "# heading");
    auto huge = extract_text(dir / "huge.md");
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), document_readers::file_too_large_text());
}

}  // namespace
}  // namespace ormalux::services::rag::test
