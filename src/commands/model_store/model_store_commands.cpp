/*
 * Binds the page's model store command names to the service calls that do the work. Each handler
 * gets its arguments already read by the typed layer, adds the endpoints or the host registries
 * the call needs, and turns the result into an answer. A pull and its cancel are separate commands
 * that meet in the shared `model_pulls` registry.
 */
#include "commands/model_store/model_store_commands.h"

#include "bridge/answer.h"
#include "bridge/dispatcher.h"
#include "bridge/typed_command.h"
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

// Handlers run after this function has returned, so the ones that need `endpoints` capture a copy;
// a captured reference could dangle.
void register_model_store_commands(bridge::Dispatcher& d, const Endpoints& endpoints) {
    bridge::add_typed<records::PullModelRequest>(
        d, "ai_runtime_pull_model", {"request"}, [endpoints](CommandContext& ctx, auto& request) -> Answer {
            // The answer comes when the transfer ends; its progress cannot wait for it.
            ctx.send_events_before_answer();
            // The pull is given two registries: `model_pulls`, the one the cancel command below
            // works on, and `local_work`, which counts it among the host's running local work.
            return bridge::answer(ms::pull_model(ctx.app(), {ctx.registries().model_pulls, ctx.registries().local_work},
                                                 endpoints, request));
        });

    bridge::add_typed<std::string>(d, "ai_runtime_pull_cancel", {"modelId"},
                                   [](CommandContext& ctx, auto& model_id) -> Answer {
                                       auto cancelled = ms::cancel_pull(ctx.registries().model_pulls, model_id);
                                       // The error is a JSON value, so it is written as compact
                                       // text to fit the answer's error; success is answered as
                                       // null.
                                       if (!cancelled) return err(json::write_compact(cancelled.error()));
                                       return json::Value(nullptr);
                                   });

    bridge::add_typed<records::DeleteModelRequest>(
        d, "ai_runtime_delete_model", {"request"},
        [endpoints](CommandContext&, auto& request) { return bridge::answer(ms::delete_model(endpoints, request)); });

    bridge::add_typed<std::string>(d, "ai_runtime_get_free_space", {"path"}, [](CommandContext&, auto& path) -> Answer {
        return json::Value(ms::free_space_bytes(path));
    });

    bridge::add_typed<>(d, "ai_runtime_get_storage_path", {},
                        [](CommandContext&) -> Answer { return json::Value(ms::runtime_models_folder()); });

    bridge::add_typed<std::string>(d, "ai_runtime_open_external_url", {"url"}, [](CommandContext&, auto& url) {
        return bridge::answer(ms::open_external_url(url));
    });

    bridge::add_typed<std::string>(d, "open_url_in_browser", {"url"}, [](CommandContext&, auto& url) {
        return bridge::answer(ms::open_url_in_browser(url));
    });
}

}  // namespace ormalux::commands::model_store
