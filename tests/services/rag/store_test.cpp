/*
 * Checks the write side of the corpus database: bootstrapping the schema, inserting chunks with
 * their vectors, upserting documents and deleting a document's rows. The fixture gives each of its
 * tests a new database file with 4-dimensional vectors, and the tests read the tables back through
 * count(), so they see what was stored as well as what a call returned. The same operations run as
 * free functions and through one long-lived RowWriter. The last test needs no database and pins
 * the timestamp text and the byte form of a vector.
 */
#include <gtest/gtest.h>

#include "services/rag/store.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/vector_extension.h"

namespace ormalux::services::rag {
namespace {

class CorpusStore : public ::testing::Test {
protected:
    // The extension must be registered first: the schema holds a vec0 table, and SQLite cannot
    // create a virtual table whose module it does not know. The 4 fixes the width that inserted
    // vectors must have.
    void SetUp() override {
        ASSERT_TRUE(register_vector_extension());
        auto opened = bootstrap_corpus_db(dir.path() / "corpus.db", 4);
        ASSERT_TRUE(opened) << opened.error();
        db = std::move(opened).value();
    }
    // Gives the first column of the first row. The -1 for a step without a row is a value no
    // count(*) can return, so a failed query cannot pass for an empty table.
    int64_t count(const char* sql) {
        auto st = Statement::prepare(db, sql);
        EXPECT_TRUE(st) << st.error();
        return st->step() == SQLITE_ROW ? sqlite3_column_int64(st->get(), 0) : -1;
    }
    void add_chunk(const std::string& doc, int ix) {
        // The row holds views: every text it names must outlive it.
        const std::string id = doc + "_" + std::to_string(ix);
        const std::string path = doc + ".txt";
        ChunkRow row{id, doc, path, ix, "text", 0, 4, "2026-01-01T00:00:00Z"};
        ASSERT_TRUE(insert_chunk(db, row, {1, 2, 3, 4}));
    }
    // Declared before db because members are destroyed in reverse order: db goes first, while the
    // folder still exists.
    testing::TempDir dir;
    CorpusDb db;
};

// Both later bootstraps open the same file while db is still connected. The chunk added first is
// the witness: one vector at the end means that neither call recreated the table, not even the
// refused one.
TEST_F(CorpusStore, ASecondBootstrapKeepsTheSchemaAndAnotherWidthIsReported) {
    add_chunk("d1", 0);
    auto again = bootstrap_corpus_db(dir.path() / "corpus.db", 4);
    ASSERT_TRUE(again) << again.error();
    auto wider = bootstrap_corpus_db(dir.path() / "corpus.db", 768);
    ASSERT_FALSE(wider);
    EXPECT_EQ(wider.error(),
              "Failed to bootstrap vec0 table: the corpus's vectors have 4 dimensions but embedDim is 768");
    EXPECT_EQ(count("SELECT count(*) FROM chunks_vec"), 1);
}

TEST_F(CorpusStore, BootstrapInAMissingFolderFailsToOpen) {
    auto r = bootstrap_corpus_db(dir.path() / "nowhere" / "corpus.db", 4);
    ASSERT_FALSE(r);
    // rfind with position 0 is a starts-with test, so the reason after the prefix is left open.
    EXPECT_EQ(r.error().rfind("Failed to open corpus DB: ", 0), 0u) << r.error();
}

TEST_F(CorpusStore, UpsertKeepsOneRowWithTheLatestValues) {
    records::RagDocRecord doc{"d1", "a.txt", 10, "h1", false};
    ASSERT_TRUE(upsert_doc(db, doc, "2026-01-01T00:00:00Z"));
    doc.rel_path = "b.txt";
    doc.bytes = 20;
    doc.content_hash = "h2";
    ASSERT_TRUE(upsert_doc(db, doc, "2026-01-02T00:00:00Z"));
    EXPECT_EQ(count("SELECT count(*) FROM docs"), 1);
    // With the new values in one WHERE clause, a count of 1 proves that a single row holds them
    // together.
    EXPECT_EQ(count("SELECT count(*) FROM docs WHERE rel_path = 'b.txt' AND content_hash = 'h2' AND bytes = 20 AND "
                    "indexed_at = '2026-01-02T00:00:00Z'"),
              1);
}

// The chunk row goes in before its vector, and with no transaction around them it is already
// committed when the three components are refused. A caller that wants both or neither has to hold
// a transaction.
TEST_F(CorpusStore, AShortVectorLeavesTheChunkRowAndFails) {
    ChunkRow row{"d1_0", "d1", "a.txt", 0, "text", 0, 4, "2026-01-01T00:00:00Z"};
    auto r = insert_chunk(db, row, {1, 2, 3});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("chunks_vec insert: ", 0), 0u) << r.error();
    EXPECT_EQ(count("SELECT count(*) FROM chunks"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM chunks_vec"), 0);
}

TEST_F(CorpusStore, DeleteDocRowsRemovesEveryRowOfTheDocumentOnly) {
    for (int i = 0; i < 3; ++i) add_chunk("d1", i);
    add_chunk("d2", 0);
    ASSERT_TRUE(upsert_doc(db, {"d1", "d1.txt", 1, "h", false}, "t"));
    auto n = delete_doc_rows(db, "d1");
    ASSERT_TRUE(n) << n.error();
    // The result counts chunks only: d1 had three chunks, three vectors and one docs row, and the
    // answer is 3.
    EXPECT_EQ(*n, 3u);
    EXPECT_EQ(count("SELECT count(*) FROM chunks WHERE doc_id = 'd1'"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM docs"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM chunks_vec"), 1);
    EXPECT_EQ(*delete_doc_rows(db, "unknown"), 0u);
}

// SQLite does not nest BEGIN, so the call's own transaction fails before anything is deleted. The
// outer one stays open and can still commit.
TEST_F(CorpusStore, DeleteDocRowsInsideAnOpenTransactionChangesNothing) {
    add_chunk("d1", 0);
    ASSERT_TRUE(db.exec("BEGIN"));
    auto r = delete_doc_rows(db, "d1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("tx begin: ", 0), 0u) << r.error();
    ASSERT_TRUE(db.exec("COMMIT"));
    EXPECT_EQ(count("SELECT count(*) FROM chunks"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM chunks_vec"), 1);
}

// A run's one writer goes from document to document, through failures too:
// each operation sees only its own values, never an earlier one's.
TEST_F(CorpusStore, OneWriterServesDocumentAfterDocument) {
    RowWriter writer(db);
    for (const std::string doc : {"d1", "d2", "d3"}) {
        const std::string path = doc + ".txt";
        for (int ix = 0; ix < 2; ++ix) {
            const std::string id = doc + "_" + std::to_string(ix);
            ASSERT_TRUE(writer.insert_chunk({id, doc, path, ix, "text", 0, 4, "t"}, {1, 2, 3, 4}));
        }
        ASSERT_TRUE(writer.upsert_doc({doc, path, 1, "h-" + doc, false}, "t"));
    }
    // A failed insert leaves the next one whole.
    ASSERT_FALSE(writer.insert_chunk({"d4_0", "d4", "d4.txt", 0, "text", 0, 4, "t"}, {1, 2, 3}));
    ASSERT_TRUE(writer.insert_chunk({"d4_1", "d4", "d4.txt", 1, "text", 0, 4, "t"}, {1, 2, 3, 4}));
    EXPECT_EQ(count("SELECT count(*) FROM chunks_vec WHERE chunk_id = 'd4_1'"), 1);

    ASSERT_TRUE(db.exec("BEGIN"));
    // This form works inside the caller's transaction, where delete_doc_rows would fail. The
    // second call finds 0 because it already sees the first one's uncommitted deletes.
    EXPECT_EQ(writer.delete_doc_rows_within("d2").value(), 2u);
    EXPECT_EQ(writer.delete_doc_rows_within("d2").value(), 0u);
    ASSERT_TRUE(db.exec("COMMIT"));
    EXPECT_EQ(writer.delete_doc_rows("d3").value(), 2u);
    ASSERT_TRUE(writer.upsert_doc({"d1", "moved.txt", 9, "h-new", false}, "t2"));

    EXPECT_EQ(count("SELECT count(*) FROM docs"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM docs WHERE doc_id = 'd1' AND rel_path = 'moved.txt' AND bytes = 9 AND "
                    "content_hash = 'h-new' AND indexed_at = 't2'"),
              1);
    EXPECT_EQ(count("SELECT count(*) FROM chunks WHERE doc_id IN ('d2', 'd3')"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM chunks_vec"), 3);  // d1's two and d4_1
}

TEST(CorpusStoreValues, TimestampsAndBlobs) {
    // A time before 1970 is clamped to the epoch, and the last entry is the final second of a leap
    // day.
    const std::pair<int64_t, const char*> times[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-5, "1970-01-01T00:00:00Z"},
        {1835481599, "2028-02-29T23:59:59Z"},
    };
    for (const auto& [secs, text] : times) EXPECT_EQ(sql_timestamp_from_seconds(secs), text);
    // The clock counts milliseconds: 1765682440123 becomes second 1765682440, and the 123 is
    // dropped.
    set_clock_for_tests([] { return int64_t{1765682440123}; });
    EXPECT_EQ(now_sql_timestamp(), "2025-12-14T03:20:40Z");
    set_clock_for_tests(nullptr);

    // Each float takes four bytes, lowest first: 1.0f is 0x3F800000, so 00 00 80 3F. The explicit
    // length 8 is needed because the literal starts with a zero byte, where a plain C string would
    // end.
    EXPECT_EQ(embedding_to_blob({1.0f, -2.0f}), std::string("\x00\x00\x80\x3F\x00\x00\x00\xC0", 8));
    EXPECT_EQ(embedding_to_blob({}), "");
}

}  // namespace
}  // namespace ormalux::services::rag
