#pragma once
// The corpus database: one SQLite file per corpus with the tables `chunks`,
// `docs` and `refused_files` (services/rag/refusals.h), the index
// `idx_chunks_doc` and the vec0 table `chunks_vec`, and the row operations of
// the re-index. Every value reaches SQL as a bound
// parameter; the only number formatted into SQL text is the vector width.
// Errors are plain texts; callers add their own prefix.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/retrieval_answers.h"
#include "util/result.h"

namespace ormalux::services::rag {

// One open connection; closed when dropped. Used from one thread at a time.
class CorpusDb {
public:
    CorpusDb() = default;
    explicit CorpusDb(sqlite3* db) : db_(db) {}
    ~CorpusDb();
    CorpusDb(CorpusDb&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
    CorpusDb& operator=(CorpusDb&& o) noexcept;
    CorpusDb(const CorpusDb&) = delete;
    CorpusDb& operator=(const CorpusDb&) = delete;

    sqlite3* get() const { return db_; }
    std::string error_text() const { return db_ ? sqlite3_errmsg(db_) : "no connection"; }
    // Runs statements without parameters; the error is the database's text.
    Status<> exec(const char* sql) const;

private:
    sqlite3* db_ = nullptr;
};

// A prepared statement; finalized when dropped.
class Statement {
public:
    Statement() = default;
    ~Statement();
    Statement(Statement&& o) noexcept : st_(o.st_) { o.st_ = nullptr; }
    Statement& operator=(Statement&& o) noexcept {
        std::swap(st_, o.st_);
        return *this;
    }
    Statement(const Statement&) = delete;

    // The database's text on failure.
    static Result<Statement> prepare(const CorpusDb& db, std::string_view sql);
    sqlite3_stmt* get() const { return st_; }
    // Binders: the result is the SQLite code.
    int bind(int ix, std::string_view text);
    int bind(int ix, int64_t value);
    int bind_blob(int ix, std::string_view bytes);
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return sqlite3_step(st_); }
    // Ready for another run with new bindings.
    void reset() {
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
    }
    explicit operator bool() const { return st_ != nullptr; }
    // Column text, or nullptr when the column is not text (NULL, a number...).
    const char* text(int col) const;

private:
    sqlite3_stmt* st_ = nullptr;
};

// Opens (creating when missing) the database at `path` with the schema; the
// vec0 table takes `dim` when it is first created. A table made with another
// width fails with a text that names both widths, instead of every insert
// failing later. Texts: "Failed to open corpus DB: {}", "Failed to bootstrap
// chunks/docs schema: {}", "Failed to bootstrap vec0 table: {}".
Result<CorpusDb> bootstrap_corpus_db(const std::filesystem::path& path, uint32_t dim);

// Inserts or replaces the docs row of a scanned document ("upsert doc: {}").
Status<> upsert_doc(const CorpusDb& db, const records::RagDocRecord& doc, std::string_view indexed_at);

struct ChunkRow {
    std::string_view chunk_id, doc_id, doc_path;
    int64_t chunk_ix = 0;
    std::string_view text;
    int64_t char_start = 0, char_end = 0;
    std::string_view created_at;
};
// The chunks row, then its vector, in the caller's transaction ("chunks
// insert: {}", "chunks_vec insert: {}").
Status<> insert_chunk(const CorpusDb& db, const ChunkRow& row, const std::vector<float>& vector);

// Removes a document's vectors, chunks and docs row in one transaction of its
// own; the number of its chunk ids found. Texts "tx begin: {}", "chunk_id
// prepare: {}", "chunk_id query: {}", "chunks_vec delete: {}", "chunks delete:
// {}", "docs delete: {}", "tx commit: {}".
Result<uint32_t> delete_doc_rows(const CorpusDb& db, std::string_view doc_id);

// The row operations above with each of their statements prepared once, on
// first use, for a run that handles many documents on one connection (a
// statement's preparing costs more than a small document's rows).
class RowWriter {
public:
    explicit RowWriter(const CorpusDb& db) : db_(db) {}
    Status<> upsert_doc(const records::RagDocRecord& doc, std::string_view indexed_at);
    Status<> insert_chunk(const ChunkRow& row, const std::vector<float>& vector);
    Result<uint32_t> delete_doc_rows(std::string_view doc_id);
    // delete_doc_rows in the caller's transaction, with the same texts but
    // the two of the transaction; on failure the caller rolls back.
    Result<uint32_t> delete_doc_rows_within(std::string_view doc_id);

private:
    // `st`, prepared from `sql` when it is not yet, ready for new bindings;
    // the preparing's error after `what`.
    Result<Statement*> ready(Statement& st, std::string_view sql, std::string_view what);

    const CorpusDb& db_;
    Statement doc_, chunk_, vector_, chunk_ids_, vector_delete_, chunks_delete_, doc_delete_;
};

// The UTC time as YYYY-MM-DDTHH:MM:SSZ, whole seconds (0 before the epoch).
std::string now_sql_timestamp();
std::string sql_timestamp_from_seconds(int64_t seconds);
// The vector's floats as 4 little-endian bytes each.
std::string embedding_to_blob(const std::vector<float>& vector);

}  // namespace ormalux::services::rag
