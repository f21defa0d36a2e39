#pragma once
// The nearest-neighbour query of a corpus: the question is embedded first
// ("search_query: " + text), then the corpus database's vec0 table is asked
// for the k nearest chunks, joined to their rows.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/endpoints.h"
#include "records/retrieval_answers.h"
#include "services/rag/rag_error.h"
#include "util/result.h"

namespace ormalux::services::rag {

inline constexpr uint32_t kMaxQueryHits = 50;

// 1 for 0, else min(topK, 50).
uint32_t query_k(uint32_t top_k);

// The connections the queries keep open, one per corpus database, each with
// its prepared statement. A fresh connection maps the whole file again (a
// fault for every page the query then touches, thousands on a large corpus);
// a kept one finds its pages mapped. A corpus's connection is closed before
// it is re-indexed or deleted, and all of them when the host goes.
class QueryConnections {
public:
    QueryConnections();
    ~QueryConnections();
    QueryConnections(const QueryConnections&) = delete;
    QueryConnections& operator=(const QueryConnections&) = delete;

    // The statement's part, for a vector already in hand (also what the
    // benchmark times): bind, rows nearest first. The first query of a
    // corpus opens and bootstraps its database.
    Result<std::vector<records::RagHit>, RagError> nearest_chunks(const std::filesystem::path& db_path, uint32_t dim,
                                                                  const std::vector<float>& query, uint32_t k);
    // Closes the connection kept for the corpus `id` of `data_dir`, if any.
    void close(const std::filesystem::path& data_dir, std::string_view id);
    // Closes every kept connection whose database is no longer the file at
    // its path (removed with its corpus by another process, or replaced), so
    // that no deleted file stays open.
    void close_gone();

private:
    struct Open;
    std::mutex mu_;
    std::map<std::filesystem::path, std::unique_ptr<Open>> open_;
};

// The whole query. Failures before the engine (id, meta.json) are plain
// texts; the engine's are rag_error_to_text texts.
Result<std::vector<records::RagHit>> rag_query(const Endpoints& endpoints, QueryConnections& connections,
                                               const std::filesystem::path& data_dir, std::string_view id,
                                               std::string_view query_text, uint32_t top_k);

// The statement, exactly as run.
extern const char* const kNearestSql;

}  // namespace ormalux::services::rag
