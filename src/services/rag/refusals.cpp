/*
 * Keeps the table of files whose text could not be extracted and decides which failures belong in
 * it. A re-index reads all rows at once into a map by path, then writes or deletes single rows as
 * files fail, recover or vanish. Both writes join a transaction open on the connection, if there
 * is one, and otherwise commit by themselves.
 */
#include "services/rag/refusals.h"

#include "services/document_readers/limits.h"

namespace ormalux::services::rag {

// Judges by the wording alone, so a changed error text must be changed here too.
bool is_file_refusal(std::string_view reason) {
    if (reason.starts_with("Could not read file: ") || reason == document_readers::extraction_stalled_text())
        return false;
    // "Refused: the file is mostly NUL bytes, not text" lacks the prefix and is remembered; with
    // the prefix, only a crash on the document is.
    return !reason.starts_with("Extraction failed: ") ||
           reason.starts_with("Extraction failed: the reader crashed on this document");
}

Result<RememberedRefusals> read_refusals(const CorpusDb& db) {
    auto st = Statement::prepare(db, "SELECT rel_path, bytes, mtime_ns, content_hash, reason FROM refused_files");
    ORMA_TRY_WITH(st, "refused_files read: ");
    RememberedRefusals out;
    for (;;) {
        int rc = st->step();
        if (rc == SQLITE_DONE) break;
        // An error part way discards the rows read so far, so a caller never gets a partial map.
        if (rc != SQLITE_ROW) return err("refused_files read: " + db.error_text());
        const char* path = st->text(0);
        const char* hash = st->text(3);
        const char* reason = st->text(4);
        if (!path || !hash || !reason) continue;  // not a row this program wrote: the file is read again
        out[path] = {static_cast<uint64_t>(sqlite3_column_int64(st->get(), 1)), sqlite3_column_int64(st->get(), 2),
                     hash, reason};
    }
    return out;
}

Status<> remember_refusal(const CorpusDb& db, std::string_view rel_path, const RememberedRefusal& refusal) {
    auto st = Statement::prepare(db,
                                 "INSERT OR REPLACE INTO refused_files (rel_path, bytes, mtime_ns, content_hash, "
                                 "reason) VALUES (?1, ?2, ?3, ?4, ?5)");
    ORMA_TRY_WITH(st, "refused_files write: ");
    st->bind(1, rel_path);
    st->bind(2, static_cast<int64_t>(refusal.bytes));
    st->bind(3, refusal.mtime_ns);
    st->bind(4, refusal.content_hash);
    st->bind(5, refusal.reason);
    if (st->step() != SQLITE_DONE) return err("refused_files write: " + db.error_text());
    return ok_status();
}

Status<> forget_refusal(const CorpusDb& db, std::string_view rel_path) {
    auto st = Statement::prepare(db, "DELETE FROM refused_files WHERE rel_path = ?1");
    ORMA_TRY_WITH(st, "refused_files delete: ");
    st->bind(1, rel_path);
    // Deleting a path that has no row also ends in SQLITE_DONE, so that counts as success.
    if (st->step() != SQLITE_DONE) return err("refused_files delete: " + db.error_text());
    return ok_status();
}

}  // namespace ormalux::services::rag
