#include "services/rag/store.h"

#include <bit>
#include <cctype>
#include <cstring>
#include <tuple>

#include "util/clock.h"

namespace ormalux::services::rag {

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS chunks (\n"
    "  chunk_id TEXT PRIMARY KEY,\n"
    "  doc_id TEXT NOT NULL,\n"
    "  doc_path TEXT NOT NULL,\n"
    "  chunk_ix INTEGER NOT NULL,\n"
    "  text TEXT NOT NULL,\n"
    "  char_start INTEGER NOT NULL,\n"
    "  char_end INTEGER NOT NULL,\n"
    "  created_at TEXT NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_chunks_doc ON chunks(doc_id);\n"
    "CREATE TABLE IF NOT EXISTS docs (\n"
    "  doc_id TEXT PRIMARY KEY,\n"
    "  rel_path TEXT NOT NULL UNIQUE,\n"
    "  content_hash TEXT NOT NULL,\n"
    "  bytes INTEGER NOT NULL,\n"
    "  indexed_at TEXT NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS refused_files (\n"
    "  rel_path TEXT PRIMARY KEY,\n"
    "  bytes INTEGER NOT NULL,\n"
    "  mtime_ns INTEGER NOT NULL,\n"
    "  content_hash TEXT NOT NULL,\n"
    "  reason TEXT NOT NULL\n"
    ");";

// The width in "embedding FLOAT[n]" of the stored vec0 declaration, or -1.
int64_t declared_width(std::string_view sql) {
    std::string lower(sql);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t at = lower.find("float[");
    if (at == std::string::npos) return -1;
    int64_t n = 0;
    size_t i = at + 6;
    if (i >= lower.size() || !std::isdigit(static_cast<unsigned char>(lower[i]))) return -1;
    for (; i < lower.size() && std::isdigit(static_cast<unsigned char>(lower[i])) && n < (int64_t{1} << 40); ++i)
        n = n * 10 + (lower[i] - '0');
    return n;
}

}  // namespace

CorpusDb::~CorpusDb() {
    if (db_) sqlite3_close_v2(db_);
}

CorpusDb& CorpusDb::operator=(CorpusDb&& o) noexcept {
    if (this != &o) {
        if (db_) sqlite3_close_v2(db_);
        db_ = o.db_;
        o.db_ = nullptr;
    }
    return *this;
}

Status<> CorpusDb::exec(const char* sql) const {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        std::string text = msg ? msg : error_text();
        sqlite3_free(msg);
        return err(std::move(text));
    }
    return ok_status();
}

Statement::~Statement() {
    if (st_) sqlite3_finalize(st_);
}

Result<Statement> Statement::prepare(const CorpusDb& db, std::string_view sql) {
    Statement s;
    if (sqlite3_prepare_v2(db.get(), sql.data(), static_cast<int>(sql.size()), &s.st_, nullptr) != SQLITE_OK)
        return err(db.error_text());
    return s;
}

int Statement::bind(int ix, std::string_view text) {
    return sqlite3_bind_text64(st_, ix, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

int Statement::bind(int ix, int64_t value) { return sqlite3_bind_int64(st_, ix, value); }

int Statement::bind_blob(int ix, std::string_view bytes) {
    return sqlite3_bind_blob64(st_, ix, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}

const char* Statement::text(int col) const {
    if (sqlite3_column_type(st_, col) != SQLITE_TEXT) return nullptr;
    return reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
}

namespace {

// Whether the file holds every table and index that the schema makes.
Result<bool> schema_complete(const CorpusDb& db) {
    auto st = Statement::prepare(db,
                                 "SELECT count(*) FROM sqlite_master WHERE name IN "
                                 "('chunks', 'idx_chunks_doc', 'docs', 'refused_files', 'chunks_vec')");
    ORMA_TRY_WITH(st, "Failed to bootstrap chunks/docs schema: ");
    if (st->step() != SQLITE_ROW) return err("Failed to bootstrap chunks/docs schema: " + db.error_text());
    return sqlite3_column_int64(st->get(), 0) == 5;
}

}  // namespace

Result<CorpusDb> bootstrap_corpus_db(const std::filesystem::path& path, uint32_t dim) {
    sqlite3* raw = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    CorpusDb db(raw);
    if (rc != SQLITE_OK) return err("Failed to open corpus DB: " + (raw ? db.error_text() : sqlite3_errstr(rc)));
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, 5000);
    // A query reads every vector blob: mapped, the file's pages are read in
    // place instead of being copied into the connection's cache first.
    (void)db.exec("PRAGMA mmap_size = 17179869184");

    // vec0 keeps its vectors in blobs of 1,024 vectors (3 MiB at 768
    // values), and every insert reaches its slot, and every query reads each
    // blob, through the blob's overflow pages: 64 KiB pages make that walk 16
    // times shorter. Smaller pages re-index faster (a commit writes each page
    // it touched whole to the log) but answer a query half again slower, and
    // the question is what a user waits for. Only a new, empty file takes
    // the size; an existing one keeps its own.
    (void)db.exec("PRAGMA page_size = 65536");
    // A statement's journal (each vector write of a run keeps one, and each
    // table made in the schema's transaction) stays in memory: on disk every
    // one of them spilled a 64 KiB page to a temporary file, some 22 KB
    // written per small document for nothing that outlives the statement.
    (void)db.exec("PRAGMA temp_store = MEMORY");
    // A file that lacks a table makes them all in one transaction: one commit
    // instead of one for each table and index (each writing and syncing its
    // 64 KiB pages again), and a crash leaves no schema half-made. One that
    // has them all is only read, so opening it never waits for a run's
    // writes.
    ORMA_ASSIGN_OR_RETURN(const bool complete, schema_complete(db));
    if (!complete) ORMA_TRY_WITH(db.exec("BEGIN IMMEDIATE"), "Failed to bootstrap chunks/docs schema: ");
    const std::string vec_sql =
        "CREATE VIRTUAL TABLE IF NOT EXISTS chunks_vec USING vec0(chunk_id TEXT PRIMARY KEY, "
        "embedding FLOAT[" +
        std::to_string(dim) + "])";
    if (auto r = db.exec(kSchema); !r) {
        if (!complete) (void)db.exec("ROLLBACK");
        return err("Failed to bootstrap chunks/docs schema: " + r.error());
    }
    if (auto r = db.exec(vec_sql.c_str()); !r) {
        if (!complete) (void)db.exec("ROLLBACK");
        return err("Failed to bootstrap vec0 table: " + r.error());
    }
    if (!complete) ORMA_TRY_WITH(db.exec("COMMIT"), "Failed to bootstrap chunks/docs schema: ");

    // IF NOT EXISTS keeps a table of another width silently; say so here.
    auto st = Statement::prepare(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'chunks_vec'");
    ORMA_TRY_WITH(st, "Failed to bootstrap vec0 table: ");
    if (st->step() == SQLITE_ROW && st->text(0)) {
        int64_t width = declared_width(st->text(0));
        if (width != static_cast<int64_t>(dim))
            return err("Failed to bootstrap vec0 table: the corpus's vectors have " + std::to_string(width) +
                       " dimensions but embedDim is " + std::to_string(dim));
    }
    return db;
}

Result<Statement*> RowWriter::ready(Statement& st, std::string_view sql, std::string_view what) {
    if (st) {
        st.reset();
        return &st;
    }
    auto made = Statement::prepare(db_, sql);
    ORMA_TRY_WITH(made, std::string(what));
    st = std::move(made).value();
    return &st;
}

Status<> RowWriter::upsert_doc(const records::RagDocRecord& doc, std::string_view indexed_at) {
    ORMA_ASSIGN_OR_RETURN(Statement * st, ready(doc_,
                                                "INSERT INTO docs (doc_id, rel_path, content_hash, bytes, indexed_at) "
                                                "VALUES (?1, ?2, ?3, ?4, ?5) "
                                                "ON CONFLICT(doc_id) DO UPDATE SET rel_path = excluded.rel_path, "
                                                "content_hash = excluded.content_hash, bytes = excluded.bytes, "
                                                "indexed_at = excluded.indexed_at",
                                                "upsert doc: "));
    st->bind(1, doc.doc_id);
    st->bind(2, doc.rel_path);
    st->bind(3, doc.content_hash);
    st->bind(4, static_cast<int64_t>(doc.bytes));
    st->bind(5, indexed_at);
    if (st->step() != SQLITE_DONE) return err("upsert doc: " + db_.error_text());
    return ok_status();
}

Status<> RowWriter::insert_chunk(const ChunkRow& row, const std::vector<float>& vector) {
    ORMA_ASSIGN_OR_RETURN(Statement * chunk,
                          ready(chunk_,
                                "INSERT INTO chunks (chunk_id, doc_id, doc_path, chunk_ix, text, char_start, "
                                "char_end, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                                "chunks insert: "));
    chunk->bind(1, row.chunk_id);
    chunk->bind(2, row.doc_id);
    chunk->bind(3, row.doc_path);
    chunk->bind(4, row.chunk_ix);
    chunk->bind(5, row.text);
    chunk->bind(6, row.char_start);
    chunk->bind(7, row.char_end);
    chunk->bind(8, row.created_at);
    if (chunk->step() != SQLITE_DONE) return err("chunks insert: " + db_.error_text());

    ORMA_ASSIGN_OR_RETURN(
        Statement * vec,
        ready(vector_, "INSERT INTO chunks_vec (chunk_id, embedding) VALUES (?1, ?2)", "chunks_vec insert: "));
    vec->bind(1, row.chunk_id);
    vec->bind_blob(2, embedding_to_blob(vector));
    if (vec->step() != SQLITE_DONE) return err("chunks_vec insert: " + db_.error_text());
    return ok_status();
}

Result<uint32_t> RowWriter::delete_doc_rows_within(std::string_view doc_id) {
    std::vector<std::string> ids;
    {
        ORMA_ASSIGN_OR_RETURN(Statement * st,
                              ready(chunk_ids_, "SELECT chunk_id FROM chunks WHERE doc_id = ?1", "chunk_id prepare: "));
        if (st->bind(1, doc_id) != SQLITE_OK) return err("chunk_id query: " + db_.error_text());
        while (st->step() == SQLITE_ROW)
            if (const char* id = st->text(0)) ids.emplace_back(id);
        st->reset();  // its read ends here, not at the next document
    }
    for (const auto& id : ids) {
        ORMA_ASSIGN_OR_RETURN(
            Statement * st, ready(vector_delete_, "DELETE FROM chunks_vec WHERE chunk_id = ?1", "chunks_vec delete: "));
        st->bind(1, id);
        if (st->step() != SQLITE_DONE) return err("chunks_vec delete: " + db_.error_text());
    }
    const std::tuple<Statement*, const char*, const char*> deletes[] = {
        {&chunks_delete_, "DELETE FROM chunks WHERE doc_id = ?1", "chunks delete: "},
        {&doc_delete_, "DELETE FROM docs WHERE doc_id = ?1", "docs delete: "},
    };
    for (const auto& [slot, sql, what] : deletes) {
        ORMA_ASSIGN_OR_RETURN(Statement * st, ready(*slot, sql, what));
        st->bind(1, doc_id);
        if (st->step() != SQLITE_DONE) return err(what + db_.error_text());
    }
    return static_cast<uint32_t>(ids.size());
}

Result<uint32_t> RowWriter::delete_doc_rows(std::string_view doc_id) {
    ORMA_TRY_WITH(db_.exec("BEGIN DEFERRED"), "tx begin: ");
    auto removed = delete_doc_rows_within(doc_id);
    if (!removed) {
        (void)db_.exec("ROLLBACK");
        return removed;
    }
    if (auto r = db_.exec("COMMIT"); !r) {
        (void)db_.exec("ROLLBACK");
        return err("tx commit: " + r.error());
    }
    return removed;
}

Status<> upsert_doc(const CorpusDb& db, const records::RagDocRecord& doc, std::string_view indexed_at) {
    return RowWriter(db).upsert_doc(doc, indexed_at);
}

Status<> insert_chunk(const CorpusDb& db, const ChunkRow& row, const std::vector<float>& vector) {
    return RowWriter(db).insert_chunk(row, vector);
}

Result<uint32_t> delete_doc_rows(const CorpusDb& db, std::string_view doc_id) {
    return RowWriter(db).delete_doc_rows(doc_id);
}

std::string sql_timestamp_from_seconds(int64_t seconds) {
    CivilTime t = civil_from_seconds(seconds < 0 ? 0 : seconds);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buf;
}

std::string now_sql_timestamp() {
    int64_t ms = now_ms();
    return sql_timestamp_from_seconds(ms < 0 ? 0 : ms / 1000);
}

std::string embedding_to_blob(const std::vector<float>& vector) {
    std::string out(vector.size() * 4, '\0');
    if constexpr (std::endian::native == std::endian::little) {
        if (!vector.empty()) std::memcpy(out.data(), vector.data(), out.size());
    } else {
        for (size_t i = 0; i < vector.size(); ++i) {
            uint32_t bits = std::bit_cast<uint32_t>(vector[i]);
            for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<char>((bits >> (8 * b)) & 0xff);
        }
    }
    return out;
}

}  // namespace ormalux::services::rag
