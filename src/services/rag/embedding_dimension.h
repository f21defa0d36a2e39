#pragma once
// The length of the vectors an installed embedding model gives, asked of the
// runtime with one short text, so that a corpus is made with the dimension its
// model really has.
#include <cstdint>
#include <string>

#include "app/endpoints.h"
#include "util/result.h"

namespace ormalux::services::rag {

// Fails with "embed_model_not_pulled: …", "ollama_unreachable: …" or
// "rag_embed_error: …", the texts the re-index and the query fail with.
Result<uint64_t> embedding_dimension(const Endpoints& endpoints, const std::string& model);

}  // namespace ormalux::services::rag
