#pragma once
// The error of the retrieval engine (re-index and query): a fixed code word
// and a message, answered as one text "code: message".
#include <string>

namespace ormalux::services::rag {

struct RagError {
    enum class Kind {
        Db,                   // "rag_db_error": a database or scan failure of the re-index
        Io,                   // "rag_io_error": kept for the page's sake, never raised
        EmbedModelNotPulled,  // "embed_model_not_pulled": payload is the model name
        OllamaUnreachable,    // "ollama_unreachable": no payload
        QueryDb,              // "rag_db_error" too, but its message names the query
        Embed,                // "rag_embed_error": the query's embedding failed otherwise
        AlreadyRunning,       // "reindex_already_running": a second run on one corpus
        Stopped,              // "reindex_stopped": the program closed during the run
    };
    Kind kind;
    std::string payload;

    static RagError db(std::string text) { return {Kind::Db, std::move(text)}; }
    static RagError query_db(std::string text) { return {Kind::QueryDb, std::move(text)}; }
    static RagError embed(std::string text) { return {Kind::Embed, std::move(text)}; }
    static RagError not_pulled(std::string model) { return {Kind::EmbedModelNotPulled, std::move(model)}; }
    static RagError unreachable() { return {Kind::OllamaUnreachable, {}}; }
    static RagError already_running() { return {Kind::AlreadyRunning, {}}; }
    static RagError stopped() { return {Kind::Stopped, {}}; }
    bool operator==(const RagError&) const = default;
};

const char* rag_error_code(const RagError& e);
std::string rag_error_message(const RagError& e);
// The code, ": ", then the message.
std::string rag_error_to_text(const RagError& e);

}  // namespace ormalux::services::rag
