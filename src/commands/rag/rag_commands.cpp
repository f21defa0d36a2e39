/*
 * Registers the document retrieval commands and holds the re-index flow itself. Most handlers pass
 * the data folder and a corpus id straight to the engine. Queries work through the shared
 * `rag_queries` registry, so the commands that rebuild or delete a corpus first close its entry
 * there. A re-index also enters itself in `local_work` and reports progress as events while it
 * runs.
 */
#include "commands/rag/rag_commands.h"

#include "bridge/answer.h"
#include "bridge/typed_command.h"
#include "records/retrieval_answers.h"
#include "services/host_registries.h"
#include "services/rag/corpus.h"
#include "services/rag/embedding_dimension.h"
#include "services/rag/query.h"
#include "services/rag/reindex.h"

namespace ormalux::commands::rag {

namespace {

namespace engine = services::rag;
using bridge::answer;
using bridge::Answer;
using bridge::CommandContext;
using bridge::JsonText;

// Opens the corpus, reads its embedding model from the meta, then runs the whole re-index within
// this call and answers with its statistics as JSON.
Answer reindex(const Endpoints& endpoints, const std::string& id, CommandContext& ctx) {
    ORMA_ASSIGN_OR_RETURN(auto corpus, engine::open_corpus(ctx.app().data_dir(), id));
    ORMA_ASSIGN_OR_RETURN(auto model, engine::read_meta_embed_model(corpus.meta));
    // Comes after both lookups, so an unknown corpus or an unreadable meta returns before the
    // queries' entry is touched, and before the run, so that the run starts with the entry closed.
    ctx.registries().rag_queries.close(ctx.app().data_dir(), id);

    const std::string event = "rag://reindex/" + id;
    // The answer comes only when the run ends: the page shows each document
    // as it is done, not all of them at the end.
    ctx.send_events_before_answer();
    // The safe shutdown cancels the run's request and waits for it to end.
    std::stop_source closing;
    // Must stay in scope until the run has returned, since it is what marks the run as local work.
    // `closing` is declared first and so outlives it, and the job below takes its token from the
    // same source, which is how a stop reaches the run.
    RunningCalls::Entry working(ctx.registries().local_work, closing);
    engine::ReindexJob job{corpus.folder, model, corpus.dim, closing.get_token()};
    // The callback borrows `event` and `ctx` by reference, which holds because the result is taken
    // here, before either goes out of scope.
    auto stats = engine::run_corpus_reindex(
        endpoints, job, [&](const records::RagEmbedProgress& p) { ctx.emit_json(event, json::write_compact(p)); });
    if (!stats) return err(engine::rag_error_to_text(stats.error()));
    // The statistics are already written as JSON, so they are wrapped in `JsonText` rather than
    // answered as a plain string.
    return JsonText{json::write_compact(*stats)};
}

}  // namespace

void register_rag_commands(bridge::Dispatcher& d, const Endpoints& endpoints) {
    bridge::add_typed<>(d, "rag_init_dir", {},
                        [](CommandContext& ctx) { return answer(engine::rag_init_dir(ctx.app().data_dir())); });
    bridge::add_typed<>(d, "rag_list_corpora", {},
                        [](CommandContext& ctx) { return answer(engine::rag_list_corpora(ctx.app().data_dir())); });
    bridge::add_typed<std::string, std::string>(
        d, "rag_create_corpus", {"id", "metaRaw"}, [](CommandContext& ctx, auto& id, auto& meta) {
            return answer(engine::rag_create_corpus(ctx.app().data_dir(), id, meta));
        });
    bridge::add_typed<std::string, std::string>(
        d, "rag_update_meta", {"id", "metaRaw"}, [](CommandContext& ctx, auto& id, auto& meta) {
            return answer(engine::rag_update_meta(ctx.app().data_dir(), id, meta));
        });
    bridge::add_typed<std::string>(d, "rag_delete_corpus", {"id"}, [](CommandContext& ctx, auto& id) {
        // The queries' entry is closed before the delete, the same order as in the re-index.
        ctx.registries().rag_queries.close(ctx.app().data_dir(), id);
        return answer(engine::rag_delete_corpus(ctx.app().data_dir(), id));
    });
    bridge::add_typed<std::string>(d, "rag_reveal_in_explorer", {"id"}, [](CommandContext& ctx, auto& id) {
        return answer(engine::rag_reveal_in_explorer(ctx.app().data_dir(), id));
    });
    bridge::add_typed<std::string>(d, "rag_scan_docs", {"id"}, [](CommandContext& ctx, auto& id) {
        return answer(engine::rag_scan_docs(ctx.app().data_dir(), id));
    });
    bridge::add_typed<std::string>(d, "rag_reindex", {"id"},
                                   [endpoints](CommandContext& ctx, auto& id) { return reindex(endpoints, id, ctx); });
    // Takes the same `rag_queries` registry that the re-index and the delete close entries in,
    // with `topK` read as an unsigned 32-bit number.
    bridge::add_typed<std::string, std::string, uint32_t>(
        d, "rag_query", {"id", "queryText", "topK"},
        [endpoints](CommandContext& ctx, auto& id, auto& text, auto& top_k) {
            return answer(
                engine::rag_query(endpoints, ctx.registries().rag_queries, ctx.app().data_dir(), id, text, top_k));
        });
    // Answers the dimension (a number).
    bridge::add_typed<std::string>(d, "rag_embedding_dimension", {"model"},
                                   [endpoints](CommandContext& ctx, auto& model) -> Answer {
                                       // An empty name is refused before the runtime is asked; the
                                       // error reads `rag_embedding_dimension: the model name is
                                       // empty`.
                                       if (model.empty())
                                           return err(std::string(ctx.command()) + ": the model name is empty");
                                       return answer(engine::embedding_dimension(endpoints, model));
                                   });
}

}  // namespace ormalux::commands::rag
