#pragma once
// rag_embedding_dimension: the length of the vectors an installed embedding
// model gives, asked of the runtime with one short text, so that a corpus is
// made with the dimension its model really has.
#include "app/endpoints.h"
#include "bridge/dispatcher.h"

namespace ormalux::commands::rag {

// Argument `model` (text). Answers the dimension (a number), or fails with
// "embed_model_not_pulled: …", "ollama_unreachable: …" or "rag_embed_error: …",
// the texts the re-index and the query fail with.
bridge::Answer embedding_dimension(const Endpoints& endpoints, const json::Value& args, bridge::CommandContext& ctx);

}  // namespace ormalux::commands::rag
