#include "commands/rag/rag_commands.h"

#include "bridge/answer.h"
#include "bridge/typed_command.h"
#include "records/json/args.h"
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

Answer reindex(const Endpoints& endpoints, const json::Value& args, CommandContext& ctx) {
    ORMA_ASSIGN_OR_RETURN(auto id, json::arg<std::string>(args, ctx.command(), "id"));
    ORMA_ASSIGN_OR_RETURN(auto corpus, engine::open_corpus(ctx.app().data_dir(), id));
    ORMA_ASSIGN_OR_RETURN(auto model, engine::read_meta_embed_model(corpus.meta));

    const std::string event = "rag://reindex/" + id;
    // The answer comes only when the run ends: the page shows each document
    // as it is done, not all of them at the end.
    ctx.send_events_before_answer();
    // The safe shutdown cancels the run's request and waits for it to end.
    std::stop_source closing;
    RunningCalls::Entry working(ctx.registries().local_work, closing);
    engine::ReindexJob job{corpus.folder, model, corpus.dim, closing.get_token()};
    auto stats = engine::run_corpus_reindex(
        endpoints, job, [&](const records::RagEmbedProgress& p) { ctx.emit_json(event, json::write_compact(p)); });
    if (!stats) return err(engine::rag_error_to_text(stats.error()));
    return JsonText{json::write_compact(*stats)};
}

Answer query(const Endpoints& endpoints, const json::Value& args, CommandContext& ctx) {
    ORMA_ASSIGN_OR_RETURN(auto id, json::arg<std::string>(args, ctx.command(), "id"));
    ORMA_ASSIGN_OR_RETURN(auto text, json::arg<std::string>(args, ctx.command(), "queryText"));
    ORMA_ASSIGN_OR_RETURN(auto top_k, json::arg<uint32_t>(args, ctx.command(), "topK"));
    ORMA_ASSIGN_OR_RETURN(auto hits, engine::rag_query(endpoints, ctx.app().data_dir(), id, text, top_k));
    return JsonText{json::write_compact(hits)};
}

}  // namespace

void register_rag_commands(bridge::Dispatcher& d, const Endpoints& endpoints) {
    d.add("rag_init_dir", [](const json::Value&, CommandContext& ctx) -> Answer {
        ORMA_ASSIGN_OR_RETURN(auto root, engine::rag_init_dir(ctx.app().data_dir()));
        return root;
    });
    d.add("rag_list_corpora", [](const json::Value&, CommandContext& ctx) -> Answer {
        ORMA_ASSIGN_OR_RETURN(auto list, engine::rag_list_corpora(ctx.app().data_dir()));
        return JsonText{json::write_compact(list)};
    });
    bridge::add_typed<std::string, std::string>(
        d, "rag_create_corpus", {"id", "metaRaw"}, [](CommandContext& ctx, auto& id, auto& meta) {
            return answer(engine::rag_create_corpus(ctx.app().data_dir(), id, meta));
        });
    bridge::add_typed<std::string, std::string>(
        d, "rag_update_meta", {"id", "metaRaw"}, [](CommandContext& ctx, auto& id, auto& meta) {
            return answer(engine::rag_update_meta(ctx.app().data_dir(), id, meta));
        });
    bridge::add_typed<std::string>(d, "rag_delete_corpus", {"id"}, [](CommandContext& ctx, auto& id) {
        return answer(engine::rag_delete_corpus(ctx.app().data_dir(), id));
    });
    bridge::add_typed<std::string>(d, "rag_reveal_in_explorer", {"id"}, [](CommandContext& ctx, auto& id) {
        return answer(engine::rag_reveal_in_explorer(ctx.app().data_dir(), id));
    });
    d.add("rag_scan_docs", [](const json::Value& args, CommandContext& ctx) -> Answer {
        ORMA_ASSIGN_OR_RETURN(auto id, json::arg<std::string>(args, ctx.command(), "id"));
        ORMA_ASSIGN_OR_RETURN(auto docs, engine::rag_scan_docs(ctx.app().data_dir(), id));
        return JsonText{json::write_compact(docs)};
    });
    d.add("rag_reindex", [endpoints](const json::Value& args, CommandContext& ctx) -> Answer {
        return reindex(endpoints, args, ctx);
    });
    d.add("rag_query",
          [endpoints](const json::Value& args, CommandContext& ctx) -> Answer { return query(endpoints, args, ctx); });
    // Answers the dimension (a number).
    d.add("rag_embedding_dimension", [endpoints](const json::Value& args, CommandContext& ctx) -> Answer {
        ORMA_ASSIGN_OR_RETURN(auto model, json::arg<std::string>(args, ctx.command(), "model"));
        if (model.empty()) return err(std::string(ctx.command()) + ": the model name is empty");
        ORMA_ASSIGN_OR_RETURN(auto dimension, engine::embedding_dimension(endpoints, model));
        return json::Value(dimension);
    });
}

}  // namespace ormalux::commands::rag
