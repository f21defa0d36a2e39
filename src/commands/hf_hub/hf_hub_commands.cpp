#include "commands/hf_hub/hf_hub_commands.h"

#include "bridge/answer.h"
#include "bridge/dispatcher.h"
#include "records/json/args.h"
#include "records/model_store_requests.h"
#include "services/hf_hub/cache.h"
#include "services/hf_hub/hf_pull.h"
#include "services/host_registries.h"

namespace ormalux::commands::hf_hub {

namespace hf = services::hf_hub;
using bridge::Answer;
using bridge::CommandContext;

void register_hf_hub_commands(bridge::Dispatcher& d, const Endpoints& endpoints) {
    d.add("ai_runtime_hf_pull_model", [endpoints](const json::Value& args, CommandContext& ctx) -> Answer {
        ORMA_ASSIGN_OR_RETURN(auto request,
                              json::arg<records::HfPullModelRequest>(args, "ai_runtime_hf_pull_model", "request"));
        ctx.send_events_before_answer();
        return bridge::answer(hf::hf_pull_model(
            ctx.app(), {ctx.registries().hub_downloads, ctx.registries().local_work}, endpoints, request));
    });

    d.add("ai_runtime_hf_pull_cancel", [](const json::Value& args, CommandContext& ctx) -> Answer {
        ORMA_ASSIGN_OR_RETURN(auto model_id, json::arg<std::string>(args, "ai_runtime_hf_pull_cancel", "modelId"));
        hf::hf_pull_cancel(ctx.registries().hub_downloads, model_id);
        return json::Value(nullptr);
    });

    d.add("ai_runtime_hf_cache_scan",
          [](const json::Value&, CommandContext&) -> Answer { return bridge::answer(hf::scan_hub_cache()); });

    d.add("ai_runtime_hf_delete_model", [](const json::Value& args, CommandContext& ctx) -> Answer {
        ORMA_ASSIGN_OR_RETURN(auto request,
                              json::arg<records::HfDeleteModelRequest>(args, "ai_runtime_hf_delete_model", "request"));
        const auto& r = request;
        return bridge::answer(hf::delete_cached_repo(ctx.app(), r.model_id, r.hf_repo_id, r.display_name));
    });
}

}  // namespace ormalux::commands::hf_hub
