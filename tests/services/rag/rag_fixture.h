/*
 * Gives each test a fresh temporary data folder and its own runtime fake, so nothing carries over
 * between tests. SetUp registers the vector extension and then creates the corpus; after that,
 * tests write files under docs(), call reindex() and look at the result with count() or chunks().
 * The fake's embed_dim() goes into the corpus's meta, the re-index job and each opening of the
 * database, so it must stay the same throughout a test.
 */
#pragma once
// What the retrieval tests share: a data folder with one corpus, the runtime
// fake, and small readers of the corpus database.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/fake_runtime.h"
#include "services/rag/corpus.h"
#include "services/rag/reindex.h"
#include "services/rag/store.h"
#include "support/temp_dir.h"
#include "util/vector_extension.h"

namespace ormalux::services::rag::test {

inline constexpr const char* kCorpusId = "1765680000000_k3v9qa";

// The model name is pasted in without escaping, so it must hold no quotes or backslashes. The id
// is that of kCorpusId whichever corpus the text is written for.
inline std::string meta_json(uint32_t dim, const std::string& model = "nomic-embed-text") {
    return R"({"id":"1765680000000_k3v9qa","title":"Notes","embedModel":")" + model + R"(","embedDim":)" +
           std::to_string(dim) + "}";
}

// Creates missing parent folders and replaces an existing file. The stream is a temporary, so it
// is flushed and closed before the next statement runs.
inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// One row of `chunks` with its vector, as stored.
struct StoredChunk {
    std::string chunk_id, doc_id, doc_path;
    int64_t chunk_ix;
    std::string text;
    int64_t char_start, char_end;
    // The raw bytes of the vector, empty when the chunk has no row in chunks_vec.
    std::string vector_blob;
    bool operator==(const StoredChunk&) const = default;
};

// Every chunk of the database at `db_path` with its vector, by chunk_id.
inline std::vector<StoredChunk> read_chunks(const std::filesystem::path& db_path, uint32_t dim) {
    auto opened = bootstrap_corpus_db(db_path, dim);
    EXPECT_TRUE(opened) << opened.error();
    std::vector<StoredChunk> out;
    if (!opened) return out;
    // The LEFT JOIN keeps a chunk that has no vector, so it shows as an empty blob instead of
    // vanishing from the list. The column order is what the indices 0 to 7 below count on.
    auto st = Statement::prepare(*opened,
                                 "SELECT c.chunk_id, c.doc_id, c.doc_path, c.chunk_ix, c.text, c.char_start, "
                                 "c.char_end, v.embedding FROM chunks c LEFT JOIN chunks_vec v ON v.chunk_id = "
                                 "c.chunk_id ORDER BY c.chunk_id");
    EXPECT_TRUE(st) << st.error();
    while (st && st->step() == SQLITE_ROW) {
        sqlite3_stmt* s = st->get();
        auto text = [&](int c) {
            const char* t = st->text(c);
            return std::string(t ? t : "");
        };
        // SQLite owns this memory only until the next step, so it is copied into the row at once.
        const auto* blob = static_cast<const char*>(sqlite3_column_blob(s, 7));
        out.push_back({text(0), text(1), text(2), sqlite3_column_int64(s, 3), text(4), sqlite3_column_int64(s, 5),
                       sqlite3_column_int64(s, 6), blob ? std::string(blob, sqlite3_column_bytes(s, 7)) : ""});
    }
    return out;
}

class RagTest : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp makes gtest skip the test's body.
    void SetUp() override {
        ASSERT_TRUE(register_vector_extension()) << "vec0.so beside the test program";
        ASSERT_TRUE(rag_create_corpus(data.path(), kCorpusId, meta_json(runtime.embed_dim())));
    }

    std::filesystem::path corpus() const { return data.path() / "corpora" / kCorpusId; }
    std::filesystem::path docs() const { return corpus() / "docs"; }
    std::filesystem::path db_path() const { return corpus() / "corpus.db"; }

    Result<records::RagReindexStats, RagError> reindex(std::vector<records::RagEmbedProgress>* events = nullptr) {
        // The model and dimension repeat what meta_json() wrote by default; the two have to agree.
        ReindexJob job{corpus(), "nomic-embed-text", static_cast<uint32_t>(runtime.embed_dim())};
        return run_corpus_reindex(runtime.endpoints(), job, [&](const records::RagEmbedProgress& p) {
            if (events) events->push_back(p);
        });
    }

    CorpusDb open_db() const {
        auto db = bootstrap_corpus_db(db_path(), static_cast<uint32_t>(runtime.embed_dim()));
        EXPECT_TRUE(db) << db.error();
        return std::move(db).value();
    }

    int64_t count(const std::string& sql) const {
        // Declared before the statement so that it is destroyed after it: SQLite wants statements
        // finalized before their connection closes.
        CorpusDb db = open_db();
        auto st = Statement::prepare(db, sql);
        EXPECT_TRUE(st) << st.error();
        // -1 is no possible count, so a query without a row cannot pass for zero.
        return st->step() == SQLITE_ROW ? sqlite3_column_int64(st->get(), 0) : -1;
    }

    std::vector<StoredChunk> chunks() const {
        return read_chunks(db_path(), static_cast<uint32_t>(runtime.embed_dim()));
    }

    testing::TempDir data;
    testing::FakeRuntime runtime;
};

}  // namespace ormalux::services::rag::test
