/*
 * Embeds one fixed word and returns the length of the vector that comes back, turning each other
 * outcome into its error text.
 */
#include "services/rag/embedding_dimension.h"

#include "services/rag/embed.h"
#include "services/rag/rag_error.h"

namespace ormalux::services::rag {

Result<uint64_t> embedding_dimension(const Endpoints& endpoints, const std::string& model) {
    const EmbedOutcome outcome = embed_texts(endpoints, model, {"dimension"});
    if (const auto* got = std::get_if<EmbedVectors>(&outcome)) {
        // An empty inner vector passes embed_texts, which compares only the number of vectors, so
        // it is refused here before it becomes dimension 0.
        if (got->vectors.size() != 1 || got->vectors[0].empty())
            return err(rag_error_to_text(RagError::embed("the runtime answered no vector")));
        return static_cast<uint64_t>(got->vectors[0].size());
    }
    if (std::holds_alternative<EmbedUnreachable>(outcome)) return err(rag_error_to_text(RagError::unreachable()));
    if (std::holds_alternative<EmbedNotPulled>(outcome)) return err(rag_error_to_text(RagError::not_pulled(model)));
    return err(rag_error_to_text(RagError::embed(std::get<EmbedFailed>(outcome).message)));
}

}  // namespace ormalux::services::rag
