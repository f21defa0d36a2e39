#pragma once
// The nearest-neighbour query of a corpus: the question is embedded first
// ("search_query: " + text), then the corpus database is opened and its vec0
// table asked for the k nearest chunks, joined to their rows.
#include <cstdint>
#include <filesystem>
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

// The statement's part, for a vector already in hand (also what the
// benchmark times): bootstrap, bind, rows nearest first.
Result<std::vector<records::RagHit>, RagError> nearest_chunks(const std::filesystem::path& db_path, uint32_t dim,
                                                              const std::vector<float>& query, uint32_t k);

// The whole query. Failures before the engine (id, meta.json) are plain
// texts; the engine's are rag_error_to_text texts.
Result<std::vector<records::RagHit>> rag_query(const Endpoints& endpoints, const std::filesystem::path& data_dir,
                                               std::string_view id, std::string_view query_text, uint32_t top_k);

// The statement, exactly as run.
extern const char* const kNearestSql;

}  // namespace ormalux::services::rag
