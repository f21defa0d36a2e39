#include "services/rag/reindex.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "services/ai_runtime/runtime_check.h"
#include "services/rag/chunk.h"
#include "services/rag/embed_ahead.h"
#include "services/rag/run_lock.h"
#include "services/rag/scan.h"
#include "services/rag/store.h"
#include "services/rag/wal_checkpointer.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/hash.h"

namespace ormalux::services::rag {

namespace fs = std::filesystem;

namespace {

using Stats = records::RagReindexStats;
using Outcome = Result<Stats, RagError>;

constexpr uint32_t kRequestsPerCommit = 8;

// What the scan keeps of small files' contents for their extraction, so that
// a new small file is opened and read once, not twice (that second open and
// read was a large share of a small document's cost). A bound, so that the
// run's memory still follows its largest document rather than the corpus.
constexpr size_t kKeptScanBytes = 4u << 20;

struct Engine {
    const ReindexJob& job;
    const CorpusDb& db;
    const RememberedRefusals& remembered;
    RowWriter writer{db};
    Stats stats;
    bool in_transaction = false;
    uint32_t requests_ended = 0;  // since the transaction began
    bool in_doc_savepoint = false;
    std::string stamp;
    int64_t stamp_second = -1;

    // The rows' time, formatted once a second rather than once a row.
    const std::string& timestamp() {
        const int64_t second = std::max<int64_t>(now_ms(), 0) / 1000;
        if (second != stamp_second) {
            stamp = sql_timestamp_from_seconds(second);
            stamp_second = second;
        }
        return stamp;
    }

    // The rows go in transactions that end only between two documents: each
    // document's earlier rows go, and its chunks and docs row come, together
    // or not at all, also when its chunks took two requests or more. A
    // transaction ends with the first document that ends after
    // kRequestsPerCommit requests did, so the documents that shared a request
    // share a commit. A commit writes every page it changed to the log whole:
    // small documents change pages all over the key indexes (their ids are
    // hashes), so fewer commits write far less; a killed run loses at most
    // those requests, which the next run sends again.
    Status<RagError> begin() {
        if (in_transaction) return Unit{};
        if (auto r = db.exec("BEGIN DEFERRED"); !r) return Err{RagError::db("tx begin: " + r.error())};
        in_transaction = true;
        return Unit{};
    }
    Status<RagError> commit() {
        if (!in_transaction) return Unit{};
        in_transaction = false;
        requests_ended = 0;
        if (auto r = db.exec("COMMIT"); !r) {
            (void)db.exec("ROLLBACK");
            return Err{RagError::db("tx commit: " + r.error())};
        }
        return Unit{};
    }
    RagError rolled_back(RagError e) {
        if (in_transaction) (void)db.exec("ROLLBACK");
        in_transaction = false;
        requests_ended = 0;
        in_doc_savepoint = false;
        return e;
    }

    // A document's rows are written once its first piece is in: the earlier
    // version's rows go, then its chunks come. A run that ends in the middle
    // of a document keeps the documents before it and leaves this one as it
    // was; so a document whose pieces may take more than one request writes
    // in a savepoint of the transaction, which such an end rolls back. One
    // whose text is in its first piece cannot end half-written and needs
    // none: a savepoint journals every page the document touches again.
    Status<RagError> begin_doc_rows(const ScannedDoc& doc, bool whole_in_first_piece) {
        if (auto r = begin(); !r) return r;
        if (!whole_in_first_piece) {
            if (auto r = db.exec("SAVEPOINT doc"); !r) return Err{rolled_back(RagError::db("tx begin: " + r.error()))};
            in_doc_savepoint = true;
        }
        // A new document has no rows to look for: three statements fewer
        // for each of a folder of new small files.
        if (!doc.stored) return Unit{};
        auto removed = writer.delete_doc_rows_within(doc.record.doc_id);
        if (!removed) return Err{rolled_back(RagError::db(removed.error()))};
        stats.chunks_removed += *removed;
        return Unit{};
    }
    Status<RagError> end_doc(Status<RagError> handled) {
        if (!handled) return handled;
        if (in_doc_savepoint) {
            in_doc_savepoint = false;
            if (auto r = db.exec("RELEASE doc"); !r) return Err{rolled_back(RagError::db("tx commit: " + r.error()))};
        }
        return requests_ended >= kRequestsPerCommit ? commit() : Status<RagError>(Unit{});
    }
    // Ends the run between two documents: those handled keep their rows.
    Status<RagError> end_run(RagError why) {
        if (auto r = commit(); !r) return r;
        return Err{std::move(why)};
    }
    Status<RagError> end_run_within_doc(RagError why) {
        if (in_doc_savepoint) {
            in_doc_savepoint = false;
            if (auto r = db.exec("ROLLBACK TO doc"); !r)
                return Err{rolled_back(RagError::db("tx rollback: " + r.error()))};
        }
        return end_run(std::move(why));
    }

    // Removes the rows of documents no longer on disk, and the chunks of
    // documents that never got their docs row (a run that ended mid-document,
    // or a document whose batches failed) and are gone from disk too; such
    // chunks of a document still on disk mark it stored.
    Status<RagError> remove_vanished(ScanResult& scan) {
        // Views of the scan's own texts: a large corpus's paths and ids are
        // not copied again.
        std::unordered_set<std::string_view> present_paths;
        std::unordered_map<std::string_view, ScannedDoc*> present_ids;
        for (auto& d : scan.docs) {
            if (d.refused) continue;  // its rows no longer stand for a file that is read
            present_paths.insert(d.record.rel_path);
            present_ids.emplace(d.record.doc_id, &d);
        }
        std::vector<std::string> vanished, orphaned;
        {
            auto st = Statement::prepare(db, "SELECT doc_id, rel_path FROM docs");
            if (!st) return Err{RagError::db("docs prepare failed: " + st.error())};
            while (st->step() == SQLITE_ROW) {
                const char* id = st->text(0);
                const char* path = st->text(1);
                if (id && path && !present_paths.count(std::string_view(path))) vanished.emplace_back(id);
            }
        }
        {
            auto st = Statement::prepare(
                db, "SELECT DISTINCT doc_id FROM chunks WHERE doc_id NOT IN (SELECT doc_id FROM docs)");
            if (!st) return Err{RagError::db("docs prepare failed: " + st.error())};
            while (st->step() == SQLITE_ROW) {
                const char* id = st->text(0);
                if (!id) continue;
                if (auto it = present_ids.find(std::string_view(id)); it != present_ids.end())
                    it->second->stored = true;
                else
                    orphaned.emplace_back(id);
            }
        }
        for (const auto& id : vanished) {
            auto n = writer.delete_doc_rows(id);
            if (!n) return Err{RagError::db(n.error())};
            stats.docs_removed += 1;
            stats.chunks_removed += *n;
        }
        for (const auto& id : orphaned) {
            auto n = writer.delete_doc_rows(id);
            if (!n) return Err{RagError::db(n.error())};
            stats.chunks_removed += *n;
        }
        for (const auto& [path, refusal] : remembered)
            if (!present_paths.count(path))
                if (auto r = forget_refusal(db, path); !r) return Err{RagError::db(r.error())};
        return Unit{};
    }

    // Stores one embedded piece in the request's transaction; the piece that
    // completes a document whose pieces all succeeded records the document
    // with its last chunks.
    Status<RagError> store_piece(const ScannedDoc& doc, const EmbedPiece& piece, uint32_t& stored, bool records_doc) {
        if (auto r = begin(); !r) return r;
        const std::string& created_at = timestamp();
        const auto& vectors = std::get<EmbedVectors>(piece.outcome).vectors;
        for (size_t i = 0; i < piece.chunks.size(); ++i) {
            const TextChunk& chunk = piece.chunks[i];
            const std::string chunk_id = doc.record.doc_id + "_" + std::to_string(stored);
            ChunkRow row{chunk_id,   doc.record.doc_id, doc.record.rel_path, static_cast<int64_t>(stored),
                         chunk.text, chunk.char_start,  chunk.char_end,      created_at};
            if (auto r = writer.insert_chunk(row, vectors[i]); !r) return Err{rolled_back(RagError::db(r.error()))};
            ++stored;
        }
        if (records_doc)
            if (auto r = writer.upsert_doc(doc.record, created_at); !r)
                return Err{rolled_back(RagError::db(r.error()))};
        return Unit{};
    }

    // A file that failed for its content is remembered, so that the next run
    // reports it again without reading it while it stays as it is.
    Status<RagError> report_failure(const ScannedDoc& doc, const std::string& reason) {
        stats.file_errors.push_back({doc.record.rel_path, reason});
        stats.embed_failures += 1;
        if (doc.read_error || !is_file_refusal(reason)) return Unit{};
        RememberedRefusal refusal{doc.record.bytes, doc.mtime_ns, doc.record.content_hash, reason};
        if (auto r = remember_refusal(db, doc.record.rel_path, refusal); !r)
            return Err{rolled_back(RagError::db(r.error()))};
        return Unit{};
    }

    // One new or changed document, its text and vectors made ahead.
    Status<RagError> handle(const ScannedDoc& doc, EmbedAhead& ahead) {
        PreparedDoc prepared = ahead.next_doc();
        // A close ends the extraction under way: that is no failure of the
        // document, which the next run reads again.
        if (job.stop.stop_requested()) return end_run(RagError::stopped());
        if (prepared.error) return report_failure(doc, *prepared.error);
        uint32_t stored = 0, failed = 0;
        bool recorded = false, rows_begun = false;
        for (;;) {
            auto item = ahead.next_in_doc();
            if (auto* end = std::get_if<DocEnd>(&item)) {
                // The earlier version's rows go, whether or not the new text
                // yields chunks.
                if (!rows_begun)
                    if (auto r = begin_doc_rows(doc, true); !r) return r;
                stats.chunks_added += stored;
                stats.embed_failures += failed;
                // Text that stopped part way: the chunks stored so far stay
                // without a docs row, so the next run handles it anew.
                if (end->error) return end_doc(report_failure(doc, *end->error));
                stats.docs_changed += 1;
                // Recorded as indexed only when complete, so a failed batch
                // is retried by the next run instead of being forgotten.
                if (!recorded && failed == 0)
                    if (auto r = writer.upsert_doc(doc.record, timestamp()); !r)
                        return Err{rolled_back(RagError::db(r.error()))};
                if (remembered.count(doc.record.rel_path))
                    if (auto r = forget_refusal(db, doc.record.rel_path); !r)
                        return Err{rolled_back(RagError::db(r.error()))};
                return end_doc(Unit{});
            }
            EmbedPiece& piece = std::get<EmbedPiece>(item);
            // What earlier documents stored stays: only this one is redone.
            // A close cancels the request in flight, so its outcome is not
            // looked at.
            if (job.stop.stop_requested()) return end_run_within_doc(RagError::stopped());
            if (std::holds_alternative<EmbedUnreachable>(piece.outcome))
                return end_run_within_doc(RagError::unreachable());
            if (std::holds_alternative<EmbedNotPulled>(piece.outcome))
                return end_run_within_doc(RagError::not_pulled(job.model));
            if (!rows_begun) {
                if (auto r = begin_doc_rows(doc, piece.last); !r) return r;
                rows_begun = true;
            }
            if (std::holds_alternative<EmbedFailed>(piece.outcome)) {
                failed += static_cast<uint32_t>(piece.chunks.size());
            } else {
                const bool completes = piece.last && failed == 0;
                if (auto r = store_piece(doc, piece, stored, completes); !r) return r;
                recorded = recorded || completes;
            }
            if (piece.ends_request) ++requests_ended;
        }
    }
};

}  // namespace

Outcome run_corpus_reindex(const Endpoints& endpoints, const ReindexJob& job, const ReindexProgress& progress) {
    const auto started = std::chrono::steady_clock::now();
    std::string why;
    auto lock = CorpusRunLock::try_take(job.corpus_folder, why);
    if (!lock) {
        if (why.empty()) return Err{RagError::already_running()};
        return Err{RagError::db("Failed to open corpus folder: " + why)};
    }
    if (!ai_runtime::check_runtime_answers(endpoints)) return Err{RagError::unreachable()};

    auto db = bootstrap_corpus_db(job.corpus_folder / "corpus.db", job.dim);
    if (!db) return Err{RagError::db(db.error())};
    // The run rewrites the same vector blobs batch after batch: keep them in
    // memory (64 MiB for this connection only) instead of re-reading them.
    (void)db->exec("PRAGMA cache_size = -65536");
    // A run commits once per batch. With the rollback journal every commit
    // waits for the disk three or four times (tens of ms on a slow disk, more
    // than the batch's own work); with the write-ahead log at NORMAL a commit
    // is an append, and the checkpointer below copies the log back beside
    // the writes instead of in their way. A commit stays atomic and a
    // killed run loses nothing committed; a power cut may lose the last
    // commits, which the next run redoes (their documents are not yet in
    // `docs`). Readers (a query during the run) no longer wait for it either.
    (void)db->exec("PRAGMA journal_mode = WAL");
    (void)db->exec("PRAGMA synchronous = NORMAL");
    WalCheckpointer checkpointer(*db, job.corpus_folder / "corpus.db");
    const fs::path docs_root = job.corpus_folder / "docs";
    auto scan = scan_corpus_docs(docs_root, *db, kKeptScanBytes);
    if (!scan) return Err{RagError::db(scan.error())};

    Engine engine{job, *db, scan->refusals};
    Stats& stats = engine.stats;
    stats.docs_scanned = static_cast<uint32_t>(scan->docs.size());
    ORMA_TRY(engine.remove_vanished(*scan));

    std::vector<const ScannedDoc*> to_handle;
    for (const ScannedDoc& doc : scan->docs)
        if (!doc.record.indexed) to_handle.push_back(&doc);
    EmbedAhead ahead(endpoints, job.model, docs_root, std::move(to_handle), scan->kept, job.stop);

    records::RagEmbedProgress event{0, stats.docs_scanned, 0};
    for (size_t i = 0; i < scan->docs.size(); ++i) {
        if (job.stop.stop_requested()) {
            // The documents already handled keep their rows; the rest wait
            // for the next run, as after a kill.
            return Err{engine.end_run(RagError::stopped()).error()};
        }
        const ScannedDoc& doc = scan->docs[i];
        if (!doc.record.indexed) ORMA_TRY(engine.handle(doc, ahead));
        event.doc_index = static_cast<uint32_t>(i + 1);
        event.chunks_embedded = stats.chunks_added;
        if (progress) progress(event);
    }
    ORMA_TRY(engine.commit());
    stats.duration_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    return std::move(stats);
}

}  // namespace ormalux::services::rag
