/*
 * Turns a RagError into the text a caller is answered with. Its kind alone picks the code word,
 * kind and payload together make the message, and rag_error_to_text joins the two.
 */
#include "services/rag/rag_error.h"

namespace ormalux::services::rag {

// Db and QueryDb share a code, so only the message tells a failed re-index from a failed query.
// The string is a literal and need not be freed.
const char* rag_error_code(const RagError& e) {
    switch (e.kind) {
        case RagError::Kind::Db:
        case RagError::Kind::QueryDb:
            return "rag_db_error";
        case RagError::Kind::Io:
            return "rag_io_error";
        case RagError::Kind::EmbedModelNotPulled:
            return "embed_model_not_pulled";
        case RagError::Kind::OllamaUnreachable:
            return "ollama_unreachable";
        case RagError::Kind::Embed:
            return "rag_embed_error";
        case RagError::Kind::AlreadyRunning:
            return "reindex_already_running";
        case RagError::Kind::Stopped:
            return "reindex_stopped";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new kind lacks its case.
    return "rag_db_error";
}

std::string rag_error_message(const RagError& e) {
    switch (e.kind) {
        case RagError::Kind::Db:
            return "Database error during reindex: " + e.payload;
        case RagError::Kind::QueryDb:
            return "Database error during query: " + e.payload;
        case RagError::Kind::Io:
            return "Filesystem error during reindex: " + e.payload;
        case RagError::Kind::EmbedModelNotPulled:
            // The payload is the bare model name, used twice: as the name and in the command to
            // run.
            return "Embedding model '" + e.payload + "' is not pulled. Run `ollama pull " + e.payload +
                   "` and try again.";
        case RagError::Kind::OllamaUnreachable:
            return "Cannot reach Ollama at 127.0.0.1:11434. Start Ollama and try again.";
        case RagError::Kind::Embed:
            return "Embedding failed: " + e.payload;
        case RagError::Kind::AlreadyRunning:
            return "A re-index of this corpus is already running.";
        case RagError::Kind::Stopped:
            return "The re-index stopped because the program is closing; the documents it finished are kept, and "
                   "the next re-index does the rest.";
    }
    return e.payload;
}

// A second run on a corpus gives "reindex_already_running: A re-index of this corpus is already
// running."
std::string rag_error_to_text(const RagError& e) {
    return std::string(rag_error_code(e)) + ": " + rag_error_message(e);
}

}  // namespace ormalux::services::rag
