#include "commands/model_store/model_store_commands.h"

#include "bridge/answer.h"
#include "bridge/dispatcher.h"
#include "records/json/args.h"
#include "records/model_store_requests.h"
#include "services/host_registries.h"
#include "services/model_store/delete.h"
#include "services/model_store/links.h"
#include "services/model_store/pull.h"
#include "services/model_store/storage.h"

namespace ormalux::commands::model_store {

namespace ms = services::model_store;
using bridge::Answer;
using bridge::CommandContext;

void register_model_store_commands(bridge::Dispatcher& d, const Endpoints& endpoints) {
    d.add("ai_runtime_pull_model", [endpoints](const json::Value& args, CommandContext& ctx) -> Answer {
        ORMA_ASSIGN_OR_RETURN(auto request,
                              json::arg<records::PullModelRequest>(args, "ai_runtime_pull_model", "request"));
        // The answer comes when the transfer ends; its progress cannot wait for it.
        ctx.send_events_before_answer();
        return bridge::answer(
            ms::pull_model(ctx.app(), {ctx.registries().model_pulls, ctx.registries().local_work}, endpoints, request));
    });

    d.add("ai_runtime_pull_cancel", [](const json::Value& args, CommandContext& ctx) -> Answer {
        ORMA_ASSIGN_OR_RETURN(auto model_id, json::arg<std::string>(args, "ai_runtime_pull_cancel", "modelId"));
        auto cancelled = ms::cancel_pull(ctx.registries().model_pulls, model_id);
        if (!cancelled) return err(json::write_compact(cancelled.error()));
        return json::Value(nullptr);
    });

    d.add("ai_runtime_delete_model", [endpoints](const json::Value& args, CommandContext&) -> Answer {
        ORMA_ASSIGN_OR_RETURN(auto request,
                              json::arg<records::DeleteModelRequest>(args, "ai_runtime_delete_model", "request"));
        return bridge::answer(ms::delete_model(endpoints, request));
    });

    d.add("ai_runtime_get_free_space", [](const json::Value& args, CommandContext&) -> Answer {
        ORMA_ASSIGN_OR_RETURN(auto path, json::arg<std::string>(args, "ai_runtime_get_free_space", "path"));
        return json::Value(ms::free_space_bytes(path));
    });

    d.add("ai_runtime_get_storage_path",
          [](const json::Value&, CommandContext&) -> Answer { return json::Value(ms::runtime_models_folder()); });

    d.add("ai_runtime_open_external_url", [](const json::Value& args, CommandContext&) -> Answer {
        ORMA_ASSIGN_OR_RETURN(auto url, json::arg<std::string>(args, "ai_runtime_open_external_url", "url"));
        return bridge::answer(ms::open_external_url(url));
    });

    d.add("open_url_in_browser", [](const json::Value& args, CommandContext&) -> Answer {
        ORMA_ASSIGN_OR_RETURN(auto url, json::arg<std::string>(args, "open_url_in_browser", "url"));
        ORMA_TRY(ms::open_url_in_browser(url));
        return json::Value(nullptr);
    });
}

}  // namespace ormalux::commands::model_store
