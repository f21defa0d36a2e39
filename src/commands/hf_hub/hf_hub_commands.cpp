/*
 * Connects the page to the hub's downloads and its local cache. A pull and its cancel are separate
 * calls that meet only in the host's hub_downloads registry, so both must be given the same one.
 * The pull answers when its work has ended, while the scan and the delete are plain engine calls.
 */
#include "commands/hf_hub/hf_hub_commands.h"

#include "bridge/answer.h"
#include "bridge/dispatcher.h"
#include "bridge/typed_command.h"
#include "records/model_store_requests.h"
#include "services/hf_hub/cache.h"
#include "services/hf_hub/hf_pull.h"
#include "services/host_registries.h"

namespace ormalux::commands::hf_hub {

namespace hf = services::hf_hub;
using bridge::Answer;
using bridge::CommandContext;

void register_hf_hub_commands(bridge::Dispatcher& d, const Endpoints& endpoints) {
    bridge::add_typed<records::HfPullModelRequest>(
        d, "ai_runtime_hf_pull_model", {"request"}, [endpoints](CommandContext& ctx, auto& request) -> Answer {
            // Must come before the pull starts: otherwise its events would be held until the
            // answer, which exists only once the transfer is over.
            ctx.send_events_before_answer();
            // Besides hub_downloads, the pull gets local_work, which the shutdown cascade closes
            // and joins.
            return bridge::answer(hf::hf_pull_model(
                ctx.app(), {ctx.registries().hub_downloads, ctx.registries().local_work}, endpoints, request));
        });

    bridge::add_typed<std::string>(d, "ai_runtime_hf_pull_cancel", {"modelId"},
                                   [](CommandContext& ctx, auto& model_id) -> Answer {
                                       // The model id is the only link to the running pull; the
                                       // page gets null here, and the pull's own call still gives
                                       // its own answer.
                                       hf::hf_pull_cancel(ctx.registries().hub_downloads, model_id);
                                       return json::Value(nullptr);
                                   });

    bridge::add_typed<>(d, "ai_runtime_hf_cache_scan", {},
                        [](CommandContext&) { return bridge::answer(hf::scan_hub_cache()); });

    bridge::add_typed<records::HfDeleteModelRequest>(
        d, "ai_runtime_hf_delete_model", {"request"}, [](CommandContext& ctx, auto& request) -> Answer {
            return bridge::answer(
                hf::delete_cached_repo(ctx.app(), request.model_id, request.hf_repo_id, request.display_name));
        });
}

}  // namespace ormalux::commands::hf_hub
