/*
 * Answers a question with the corpus chunks whose vectors lie nearest to its own. rag_query lets
 * go of connections whose file is gone, opens the corpus, has the question embedded and hands the
 * vector to nearest_chunks, which reads the hits with one statement and then the text around them
 * with another. The kept connections sit in one map behind one mutex, held for the whole database
 * part, so queries through one QueryConnections run one at a time there, while the embedding
 * request runs outside the lock. A connection is opened afresh when its file or dimension has
 * changed, and dropped after a failed query.
 */
#include "services/rag/query.h"

#include <sys/stat.h>

#include <optional>
#include <utility>

#include "services/rag/chunk.h"
#include "services/rag/corpus.h"
#include "services/rag/embed.h"
#include "services/rag/store.h"
#include "util/sys.h"
#include "util/utf8.h"

namespace ormalux::services::rag {

// read_hits takes these columns by position, so a change to the select list must be made there
// too. The join leaves out a vector without a chunks row, so fewer than k rows may come back.
const char* const kNearestSql =
    "SELECT v.chunk_id, v.distance, c.doc_id, c.doc_path, c.text, c.char_start, c.char_end\n"
    "FROM chunks_vec v\n"
    "JOIN chunks c ON c.chunk_id = v.chunk_id\n"
    "WHERE v.embedding MATCH ?1 AND k = ?2\n"
    "ORDER BY v.distance ASC";

namespace {

// Matches the start exactly, so it finds a neighbour only where windows begin kChunkStep scalar
// values apart.
constexpr const char* kNeighbourSql = "SELECT text FROM chunks WHERE doc_id = ?1 AND char_start = ?2";

// Where scalar value `n` of `text` begins (its size when it holds fewer).
size_t byte_offset(std::string_view text, size_t n) {
    // Offsets in the rows count scalar values, not bytes: in "aéb", n = 2 gives byte 3, since é
    // takes two.
    const char* p = text.data();
    const char* const end = p + text.size();
    for (; n > 0 && p < end; --n) p += utf8_sequence_length(p, end);
    return static_cast<size_t>(p - text.data());
}

// The text of the document's window that starts at `char_start`; none when
// there is none.
Result<std::optional<std::string>, RagError> window_at(const CorpusDb& db, Statement& st, const std::string& doc_id,
                                                       int64_t char_start) {
    // SQLite refuses to bind to a statement that has been stepped and not reset, and this one is
    // reused for each neighbour of each hit.
    st.reset();
    if (st.bind(1, doc_id) != SQLITE_OK || st.bind(2, char_start) != SQLITE_OK)
        return Err{RagError::query_db("query exec: " + db.error_text())};
    int rc = st.step();
    if (rc == SQLITE_DONE) return std::optional<std::string>{};
    // A row whose text is NULL is reported as an error, unlike a missing row, which only means
    // that the hit has no neighbour there.
    const char* text = rc == SQLITE_ROW ? st.text(0) : nullptr;
    if (!text) return Err{RagError::query_db("query row: " + db.error_text())};
    return std::optional<std::string>{text};
}

// The windows before and after the hit give the text around it: the part of
// the one before that precedes the hit, and the part of the one after that
// follows it.
Status<RagError> add_surroundings(const CorpusDb& db, Statement& st, records::RagHit& hit) {
    // Neighbouring windows overlap, so only the part outside the hit is kept. Were the step 800
    // and a hit 800 to 1800, the window before would start at 0 and give its first 800 scalar
    // values; the one after would start at 1600 and lose its first 200, which the hit already
    // holds.
    if (hit.char_start >= kChunkStep) {
        const int64_t start = hit.char_start - kChunkStep;
        ORMA_ASSIGN_OR_RETURN(auto prev, window_at(db, st, hit.doc_id, start));
        if (prev) hit.before = prev->substr(0, byte_offset(*prev, kChunkStep));
    }
    const int64_t next_start = hit.char_start + kChunkStep;
    ORMA_ASSIGN_OR_RETURN(auto next, window_at(db, st, hit.doc_id, next_start));
    if (next && hit.char_end > next_start) hit.after = next->substr(byte_offset(*next, hit.char_end - next_start));
    return Unit{};
}

}  // namespace

// So 0 gives 1, 7 gives 7 and 200 gives 50.
uint32_t query_k(uint32_t top_k) { return top_k == 0 ? 1 : std::min(top_k, kMaxQueryHits); }

// One kept connection with its two statements. Members are destroyed in reverse order, so the
// statements go before the database they were prepared on; keep db first.
struct QueryConnections::Open {
    CorpusDb db;
    Statement nearest, neighbour;
    uint32_t dim = 0;
    dev_t device = 0;  // the file opened: one removed or put in its place by hand is opened afresh
    ino_t inode = 0;
};

namespace {

// The file at `path` now, or nothing when there is none.
std::optional<std::pair<dev_t, ino_t>> file_identity(const std::filesystem::path& path) {
    struct stat st {};
    // Any failure of stat counts as no file, not just a missing one, and the callers then give up
    // the connection.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}

}  // namespace

// Defined here, where Open is complete: the map's unique_ptr cannot destroy an Open that is only
// declared, as it is in the header.
QueryConnections::QueryConnections() = default;
QueryConnections::~QueryConnections() = default;

// Waits for a query under way, since that holds the same mutex. An id that gives no folder has
// nothing to close.
void QueryConnections::close(const std::filesystem::path& data_dir, std::string_view id) {
    auto dir = corpus_dir(data_dir, id);
    if (!dir) return;
    std::lock_guard lock(mu_);
    // Keys compare as paths, not as files, so this must spell the path as rag_query does when it
    // asks for the hits.
    open_.erase(*dir / "corpus.db");
}

// While a removed file is held open its inode number is not given out again, so a file put in its
// place on the same device shows a different pair.
void QueryConnections::close_gone() {
    std::lock_guard lock(mu_);
    std::erase_if(open_, [](const auto& kept) {
        const auto now = file_identity(kept.first);
        return !kept.second || !now || *now != std::pair{kept.second->device, kept.second->inode};
    });
}

namespace {

// Expects `st` to be reset already, which nearest_chunks does after each read. No match gives an
// empty list, not an error.
Result<std::vector<records::RagHit>, RagError> read_hits(const CorpusDb& db, Statement& st,
                                                         const std::vector<float>& query, uint32_t k) {
    if (st.bind_blob(1, embedding_to_blob(query)) != SQLITE_OK || st.bind(2, static_cast<int64_t>(k)) != SQLITE_OK)
        return Err{RagError::query_db("query exec: " + db.error_text())};
    std::vector<records::RagHit> hits;
    for (;;) {
        int rc = st.step();
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return Err{RagError::query_db("query row: " + db.error_text())};
        sqlite3_stmt* s = st.get();
        const char* chunk_id = st.text(0);
        const char* doc_id = st.text(2);
        const char* doc_path = st.text(3);
        const char* text = st.text(4);
        // SQLite's column readers convert a mismatched value silently, text to 0 for example, so
        // the types are checked before the numbers are taken.
        if (!chunk_id || !doc_id || !doc_path || !text || sqlite3_column_type(s, 1) != SQLITE_FLOAT ||
            sqlite3_column_type(s, 5) != SQLITE_INTEGER || sqlite3_column_type(s, 6) != SQLITE_INTEGER)
            return Err{RagError::query_db("query row: a column holds a value of the wrong type")};
        hits.push_back({chunk_id, doc_id, doc_path, text, static_cast<float>(sqlite3_column_double(s, 1)),
                        static_cast<uint32_t>(sqlite3_column_int64(s, 5)),
                        static_cast<uint32_t>(sqlite3_column_int64(s, 6))});
    }
    return hits;
}

}  // namespace

Result<std::vector<records::RagHit>, RagError> QueryConnections::nearest_chunks(const std::filesystem::path& db_path,
                                                                                uint32_t dim,
                                                                                const std::vector<float>& query,
                                                                                uint32_t k) {
    std::lock_guard lock(mu_);
    // Puts an empty entry in the map for a new path, so each failure below erases it. The
    // reference dangles after that erase, and nothing may use `open` from there on.
    std::unique_ptr<Open>& open = open_[db_path];
    if (open) {
        const auto now = file_identity(db_path);
        if (open->dim != dim || !now || *now != std::pair{open->device, open->inode}) open.reset();
    }
    if (!open) {
        auto db = bootstrap_corpus_db(db_path, dim);
        if (!db) {
            open_.erase(db_path);
            return Err{RagError::query_db(db.error())};
        }
        auto st = Statement::prepare(*db, kNearestSql);
        // When the first statement failed, the second is not prepared but given an empty error,
        // and the message below takes the first one's text.
        auto neighbour = st ? Statement::prepare(*db, kNeighbourSql) : Result<Statement>(err(std::string()));
        if (!st || !neighbour) {
            open_.erase(db_path);
            return Err{RagError::query_db("query prepare: " + (st ? neighbour.error() : st.error()))};
        }
        // The identity that later calls compare with the file then at the path.
        const auto opened = file_identity(db_path);
        if (!opened) {
            open_.erase(db_path);
            return Err{RagError::query_db("Failed to open corpus DB: " + sys::errno_text(errno))};
        }
        open = std::make_unique<Open>(Open{std::move(db).value(), std::move(st).value(), std::move(neighbour).value(),
                                           dim, opened->first, opened->second});
    }
    auto hits = read_hits(open->db, open->nearest, query, k);
    // A statement left stepped holds its read transaction open, which would
    // keep a re-index's checkpoints from ever reaching the end of the log.
    open->nearest.reset();
    Status<RagError> surrounded = Unit{};
    // Stops at the first failure: the hits are answered with their surroundings or not at all.
    if (hits)
        for (records::RagHit& hit : *hits)
            if (surrounded = add_surroundings(open->db, open->neighbour, hit); !surrounded) break;
    open->neighbour.reset();
    // The next query then starts on a fresh connection. `hits` and `surrounded` own their
    // contents, so they outlive it.
    if (!hits || !surrounded) open_.erase(db_path);
    ORMA_TRY(surrounded);
    return hits;
}

Result<std::vector<records::RagHit>> rag_query(const Endpoints& endpoints, QueryConnections& connections,
                                               const std::filesystem::path& data_dir, std::string_view id,
                                               std::string_view query_text, uint32_t top_k) {
    // A corpus deleted meanwhile, this one or another, is let go of first:
    // one that is gone answers as not there.
    connections.close_gone();
    // Comes before the embedding, so an unknown corpus costs no request to the model.
    ORMA_ASSIGN_OR_RETURN(auto corpus, open_corpus(data_dir, id));
    ORMA_ASSIGN_OR_RETURN(auto model, read_meta_embed_model(corpus.meta));
    const uint32_t k = query_k(top_k);

    EmbedOutcome outcome = embed_texts(endpoints, model, {"search_query: " + std::string(query_text)});
    if (std::holds_alternative<EmbedUnreachable>(outcome)) return err(rag_error_to_text(RagError::unreachable()));
    if (std::holds_alternative<EmbedNotPulled>(outcome)) return err(rag_error_to_text(RagError::not_pulled(model)));
    if (auto* f = std::get_if<EmbedFailed>(&outcome)) return err(rag_error_to_text(RagError::embed(f->message)));
    // The three other outcomes have returned above, and the one text sent has its vector at the
    // front.
    const std::vector<float>& vector = std::get<EmbedVectors>(outcome).vectors.front();
    // The corpus's vectors all have corpus.dim numbers, so a query vector of 384 against a corpus
    // of 768 is refused here with both figures named.
    if (vector.size() != corpus.dim)
        return err(
            rag_error_to_text(RagError::embed("query embedding dim mismatch: got " + std::to_string(vector.size()) +
                                              " expected " + std::to_string(corpus.dim))));
    auto hits = connections.nearest_chunks(corpus.folder / "corpus.db", corpus.dim, vector, k);
    if (!hits) return err(rag_error_to_text(hits.error()));
    return std::move(hits).value();
}

}  // namespace ormalux::services::rag
