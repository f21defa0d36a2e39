/*
 * Checks what the corpus scan lists and records, by writing real files, folders and links and
 * scanning them with a database open. The scan walks the docs folder, picks documents by
 * extension, hashes their content and compares path and hash with the stored docs rows to tell
 * which are indexed. Most scans go through a map from path to record, which frees the checks from
 * the order of the walk. The scan is called directly where its budget for kept text varies or
 * where a bad stored row must make it fail.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "rag_fixture.h"
#include "services/rag/scan.h"
#include "util/hash.h"

namespace ormalux::services::rag::test {
namespace {

namespace fs = std::filesystem;

// `sha256sum` of a file: the outside oracle for content hashes.
std::string sha256sum(const fs::path& p) {
    // The digest comes first in the tool's output, so 64 bytes are the whole hash, and the 65th
    // stays zero to end the string. A failure gives an empty string, which equals no real hash, so
    // the comparison fails.
    std::unique_ptr<FILE, int (*)(FILE*)> f(popen(("sha256sum '" + p.string() + "'").c_str(), "r"), pclose);
    char buf[65] = {};
    if (!f || fread(buf, 1, 64, f.get()) != 64) return "";
    return buf;
}

// What follows the last dot counts, with ASCII letters lower-cased, so "Ä" stays as it is. No
// result and an empty one differ: nullopt means no dot, only a leading dot or bytes that are not
// UTF-8, while "notes." gives an empty string. Trailing blanks are ignored, so "notes. " is empty
// too.
TEST(DocumentExtension, RuleOfTheLastDot) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"Q1 Report.PDF", "pdf"},
        {"backup.tar.zip", "zip"},
        {"README", std::nullopt},
        {".txt", std::nullopt},
        {"notes.", ""},
        {"..txt", "txt"},
        {"a.Ä", "Ä"},
        {"x.\xff", std::nullopt},
        {"notes.txt ", "txt"},
        {"Q1.PDF  ", "pdf"},
        {"notes. ", ""},
    };
    for (const auto& [name, ext] : cases) EXPECT_EQ(document_extension(name), ext) << name;
}

class Scan : public RagTest {
protected:
    // relPath -> record, for the current docs folder.
    std::map<std::string, ScannedDoc> scan() {
        CorpusDb db = open_db();
        auto r = scan_corpus_docs(docs(), db);
        EXPECT_TRUE(r) << r.error();
        std::map<std::string, ScannedDoc> out;
        if (r)
            for (auto& d : r->docs) out.emplace(d.record.rel_path, std::move(d));
        return out;
    }
    // The paths come in the map's byte order, which expected lists must follow: "." before
    // capitals, capitals before small letters, "~" last.
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (const auto& [p, d] : scan()) out.push_back(p);
        return out;
    }
};

TEST_F(Scan, ListsTheFourteenKindsByLowerCasedExtension) {
    for (const char* name :
         {"Report.PDF",    "data.JSON",   "Sheet.Xlsx",     "a.md",  "b.py",   "c.txt",  "d.csv",
          "e.xls",         "f.zip",       "g.htm",          "h.rtf", "i.docx", "j.pptx", "k.html",
          "~$Report.docx", ".hidden.txt", "Report.pdf.bak", "notes", ".txt",   "notes.", "image.png"})
        write_file(docs() / name, name);
    // Extensions decide about files, not folders: old.zip is entered rather than listed, and .git
    // is walked like any other folder. Of the 21 files above, five drop out: Report.pdf.bak,
    // notes, .txt, notes. and image.png.
    write_file(docs() / "old.zip" / "inner.md", "inner");
    write_file(docs() / ".git" / "x.txt", "hidden folder");
    EXPECT_EQ(paths(),
              (std::vector<std::string>{".git/x.txt", ".hidden.txt", "Report.PDF", "Sheet.Xlsx", "a.md", "b.py",
                                        "c.txt", "d.csv", "data.JSON", "e.xls", "f.zip", "g.htm", "h.rtf", "i.docx",
                                        "j.pptx", "k.html", "old.zip/inner.md", "~$Report.docx"}));
}

TEST_F(Scan, ANameEndingInABlankIsADocumentOfItsOwn) {
    write_file(docs() / "notes.txt", "without");
    write_file(docs() / "notes.txt ", "with a blank");
    EXPECT_EQ(paths(), (std::vector<std::string>{"notes.txt", "notes.txt "}));
    auto r = reindex();
    ASSERT_TRUE(r) << rag_error_to_text(r.error());
    EXPECT_TRUE(r->file_errors.empty());
    EXPECT_EQ(r->docs_changed, 2u);
    EXPECT_EQ(count("SELECT count(*) FROM docs"), 2);
    // SQLite compares these texts byte by byte, so the blank must have survived into the stored
    // path.
    EXPECT_EQ(count("SELECT count(*) FROM chunks WHERE doc_path = 'notes.txt ' AND text = 'with a blank'"), 1);
}

// The re-index takes a new small file's text from the scan's own read: what
// is kept is each small plain-text file's content exactly, within the budget.
TEST_F(Scan, KeepsTheContentsOfSmallPlainTextFilesWithinItsBudget) {
    // The small text files have 5, 38, 0 and 15 bytes, 58 in total, so a budget of 50 cannot hold
    // them all. The length 38 is spelled out because a zero byte inside the literal would
    // otherwise end the string. big.txt is one byte over the size limit, and c.pdf is small but
    // not plain text.
    const std::map<std::string, std::string> files = {
        {"a.txt", "first"},          {"b.md", std::string("second \xFF\0 with bytes that are not text", 38)},
        {"empty.csv", ""},           {"big.txt", std::string(kKeptFileBytes + 1, 'x')},
        {"c.pdf", "%PDF-1.4 small"}, {"d.json", R"({"third": true})"},
    };
    const std::set<std::string> small_text = {"a.txt", "b.md", "empty.csv", "d.json"};
    for (const auto& [name, bytes] : files) write_file(docs() / name, bytes);
    CorpusDb db = open_db();
    // Each budget with the files it keeps: none holds the empty file, 50
    // bytes hold some of the others, in the walk's order.
    const std::pair<size_t, std::optional<std::set<std::string>>> budgets[] = {
        {0, std::set<std::string>{"empty.csv"}}, {50, std::nullopt}, {size_t{1} << 20, small_text}};
    for (const auto& [budget, want] : budgets) {
        SCOPED_TRACE(budget);
        auto r = scan_corpus_docs(docs(), db, budget);
        ASSERT_TRUE(r) << r.error();
        EXPECT_LE(r->kept.size(), budget);
        std::set<std::string> kept;
        for (const auto& d : r->docs) {
            // Kept texts lie in one shared string, each found by its offset and byte count. Offset
            // 0 is valid, even for the empty file, so a separate marker says that nothing was
            // kept.
            if (d.kept_at == ScannedDoc::kNotKept) continue;
            kept.insert(d.record.rel_path);
            EXPECT_EQ(r->kept.substr(d.kept_at, d.record.bytes), files.at(d.record.rel_path));
        }
        for (const auto& name : kept) EXPECT_TRUE(small_text.count(name)) << name;
        if (want) {
            EXPECT_EQ(kept, *want);
        }
    }
}

TEST_F(Scan, RecordsCarryPathHashAndSize) {
    write_file(docs() / "reports" / "2024" / "q1.txt", "quarter one");
    write_file(docs() / "copy.txt", "quarter one");
    write_file(docs() / "empty.txt", "");
    auto got = scan();
    const auto& q1 = got.at("reports/2024/q1.txt").record;
    EXPECT_EQ(q1.doc_id, sha256_hex("reports/2024/q1.txt"));
    EXPECT_EQ(q1.content_hash, sha256sum(docs() / "reports" / "2024" / "q1.txt"));
    EXPECT_EQ(q1.bytes, 11u);
    // Equal content gives equal hashes, while the ids differ because they come from the path.
    EXPECT_EQ(got.at("copy.txt").record.content_hash, q1.content_hash);
    EXPECT_NE(got.at("copy.txt").record.doc_id, q1.doc_id);
    EXPECT_EQ(got.at("empty.txt").record.bytes, 0u);
    EXPECT_EQ(got.at("empty.txt").record.content_hash, sha256sum(docs() / "empty.txt"));
}

TEST_F(Scan, IndexedMeansSamePathAndSameContent) {
    write_file(docs() / "same.txt", "same");
    write_file(docs() / "changed.txt", "before");
    write_file(docs() / "Renamed.txt", "name");
    {
        CorpusDb db = open_db();
        for (auto& [p, d] : scan()) {
            // Rows are stored as scanned, except that Renamed.txt goes in under small letters, so
            // neither its stored path nor its id matches the file.
            std::string stored = p == "Renamed.txt" ? "renamed.txt" : p;
            records::RagDocRecord rec = d.record;
            rec.rel_path = stored;
            rec.doc_id = sha256_hex(stored);
            ASSERT_TRUE(upsert_doc(db, rec, "t"));
        }
    }
    write_file(docs() / "changed.txt", "after");
    // The content is untouched and only the file time moves, which must not make the document
    // count as changed.
    fs::last_write_time(docs() / "same.txt", fs::file_time_type::clock::now() - std::chrono::hours(5));
    auto got = scan();
    EXPECT_TRUE(got.at("same.txt").record.indexed);
    EXPECT_FALSE(got.at("changed.txt").record.indexed);
    EXPECT_FALSE(got.at("Renamed.txt").record.indexed);
}

TEST_F(Scan, LinksAreFollowedInsideDocsOnlyAndCyclesEnd) {
    write_file(docs() / "real" / "a.txt", "a");
    write_file(data.path() / "outside" / "secret.txt", "not for the corpus");
    fs::create_symlink(docs() / "real" / "a.txt", docs() / "link.txt");
    fs::create_directory_symlink(docs() / "real", docs() / "again");        // same folder twice: entered once
    fs::create_directory_symlink(docs(), docs() / "real" / "loop");         // a cycle
    fs::create_directory_symlink(data.path() / "outside", docs() / "out");  // leaves docs/
    fs::create_symlink(data.path() / "outside" / "secret.txt", docs() / "secret.txt");
    // Four entries are expected: link.txt, a.txt under one of its two folder names, and the two
    // refused links. A linked file is listed beside its target, but a folder reached twice is
    // entered once, which also ends the cycle.
    auto got = scan();
    std::vector<std::string> listed;
    for (const auto& [p, d] : got) listed.push_back(p);
    // Whichever of real/ and again/ the listing meets first is walked; the
    // two links out of docs/ are listed as refused, never read.
    ASSERT_EQ(listed.size(), 4u) << ::testing::PrintToString(listed);
    EXPECT_TRUE(got.count("link.txt"));
    EXPECT_TRUE(got.count("real/a.txt") || got.count("again/a.txt"));
    EXPECT_EQ(got.at("link.txt").record.content_hash, sha256_hex("a"));
    for (const char* out : {"out", "secret.txt"}) {
        ASSERT_TRUE(got.count(out)) << out;
        EXPECT_TRUE(got.at(out).refused) << out;
        EXPECT_EQ(got.at(out).record.content_hash, "") << out;
    }
}

TEST_F(Scan, AnUnreadableFileIsReportedAndTheOthersListed) {
    write_file(docs() / "good.txt", "good");
    fs::create_symlink(docs() / "missing.txt", docs() / "dangling.txt");
    auto got = scan();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(got.at("good.txt").read_error);
    ASSERT_TRUE(got.at("dangling.txt").read_error);
    EXPECT_EQ(*got.at("dangling.txt").read_error,
              "metadata failed for " + (docs() / "dangling.txt").string() + ": No such file or directory");
}

TEST_F(Scan, MissingOrEmptyDocsFolderListsNothing) {
    EXPECT_TRUE(scan().empty());
    fs::remove_all(docs());
    EXPECT_TRUE(scan().empty());
}

TEST_F(Scan, AStoredRowWithoutHashFailsTheScan) {
    // A docs table made by hand can hold a NULL hash. The docs folder has no files here, so the
    // failure comes from reading the stored row and not from the walk.
    fs::remove(db_path());
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(db_path().c_str(), &raw), SQLITE_OK);
        CorpusDb db(raw);
        ASSERT_TRUE(
            db.exec("CREATE TABLE docs (doc_id TEXT PRIMARY KEY, rel_path TEXT, content_hash TEXT, bytes "
                    "INTEGER, indexed_at TEXT); INSERT INTO docs VALUES ('d', 'a.txt', NULL, 1, 't')"));
    }
    CorpusDb db = open_db();
    auto r = scan_corpus_docs(docs(), db);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("docs row failed: ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace ormalux::services::rag::test
