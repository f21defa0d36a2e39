/*
 * Finds a model's vector length by embedding one short text and counting the numbers in the vector
 * that comes back. Each other outcome of the call becomes an error text.
 */
#include "commands/rag/embedding_dimension.h"

#include "records/json/args.h"
#include "services/rag/embed.h"
#include "services/rag/rag_error.h"

namespace ormalux::commands::rag {

namespace engine = services::rag;

bridge::Answer embedding_dimension(const Endpoints& endpoints, const json::Value& args, bridge::CommandContext& ctx) {
    ORMA_ASSIGN_OR_RETURN(auto model, json::arg<std::string>(args, ctx.command(), "model"));
    if (model.empty()) return err(std::string(ctx.command()) + ": the model name is empty");
    const engine::EmbedOutcome outcome = engine::embed_texts(endpoints, model, {"dimension"});
    if (const auto* got = std::get_if<engine::EmbedVectors>(&outcome)) {
        // One text was sent, so exactly one non-empty vector is a valid answer; this check also
        // keeps `vectors[0]` below in range.
        if (got->vectors.size() != 1 || got->vectors[0].empty())
            return err(engine::rag_error_to_text(engine::RagError::embed("the runtime answered no vector")));
        // A vector of 768 numbers is answered as 768.
        return json::Value(static_cast<uint64_t>(got->vectors[0].size()));
    }
    if (std::holds_alternative<engine::EmbedUnreachable>(outcome))
        return err(engine::rag_error_to_text(engine::RagError::unreachable()));
    if (std::holds_alternative<engine::EmbedNotPulled>(outcome))
        return err(engine::rag_error_to_text(engine::RagError::not_pulled(model)));
    // `std::get` throws on any other alternative, so this must stay after the three checks above.
    return err(engine::rag_error_to_text(engine::RagError::embed(std::get<engine::EmbedFailed>(outcome).message)));
}

}  // namespace ormalux::commands::rag
