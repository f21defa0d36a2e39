/*
 * Wires the local runtime's probes and the start and abort of its streams. Start answers with a
 * request id while the stream works on, and the page passes that id back to abort; both reach the
 * stream through the host's inference_streams registry. The endpoints are copied into the handlers
 * that need them, so the caller's object need not outlive registration.
 */
#include "commands/inference/inference_commands.h"

#include "bridge/answer.h"
#include "bridge/dispatcher.h"
#include "bridge/typed_command.h"
#include "services/ai_runtime/runtime_client.h"
#include "services/ai_runtime/runtime_ops.h"
#include "services/host_registries.h"
#include "services/inference_gateway/local_stream.h"
#include "util/task_runtime.h"

namespace ormalux::commands::inference {

void register_inference_commands(bridge::Dispatcher& d, const Endpoints& endpoints) {
    register_inference_commands(d, endpoints, &ormalux::sleep_for);
}

// Taking the wait as a parameter lets a caller replace the real sleep, so that an abort's grace
// need not pass in real time.
void register_inference_commands(bridge::Dispatcher& d, const Endpoints& endpoints,
                                 services::inference_gateway::GraceWait wait_grace) {
    bridge::add_typed<>(d, "detect_local_ai_runtime", {}, [endpoints](bridge::CommandContext& ctx) {
        return bridge::answer(services::ai_runtime::detect_local_ai_runtime(ctx.app(), endpoints));
    });

    bridge::add_typed<records::SyncLocalModelRequest>(
        d, "sync_local_ai_model", {"request"}, [endpoints](bridge::CommandContext& ctx, auto& request) {
            return bridge::answer(services::ai_runtime::sync_local_ai_model(ctx.app(), endpoints, request));
        });

    // Needs nothing from the host: the answer rests on the endpoints and the intended model alone.
    bridge::add_typed<std::string>(
        d, "verify_local_model_loaded", {"intendedModel"},
        [endpoints](bridge::CommandContext&, auto& intended) -> bridge::Answer {
            return bridge::answer(services::ai_runtime::check_loaded_model(endpoints, intended));
        });

    bridge::add_typed<records::StartInferenceRequest>(
        d, "start_inference_stream", {"request"},
        [endpoints](bridge::CommandContext& ctx, auto& request) -> bridge::Answer {
            // The stream outlives this handler, so it holds keep_app(): its events then wait until
            // the answer with the id has gone out. A start that fails returns here with its error,
            // and no id is answered.
            ORMA_ASSIGN_OR_RETURN(auto id,
                                  services::inference_gateway::start_inference_stream(
                                      ctx.keep_app(), {ctx.registries().inference_streams, ctx.registries().local_work},
                                      endpoints, request));
            // An id "r1" is answered as {"requestId":"r1"}, an object rather than the bare id.
            json::Object answer;
            answer["requestId"] = json::Value(id);
            return json::Value(std::move(answer));
        });

    bridge::add_typed<std::string>(
        d, "abort_inference_stream", {"requestId"},
        [wait_grace = std::move(wait_grace)](bridge::CommandContext& ctx, auto& id) -> bridge::Answer {
            // The watchdog can still be waiting after null is answered, hence keep_app() again.
            // The wait is passed without a move because the one handler serves every later abort
            // too.
            services::inference_gateway::abort_inference_stream(ctx.keep_app(), ctx.registries().inference_streams, id,
                                                                wait_grace);
            return json::Value(nullptr);
        });
}

}  // namespace ormalux::commands::inference
