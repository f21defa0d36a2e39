#include "commands/lifecycle/lifecycle_commands.h"

#include <atomic>
#include <memory>

namespace ormalux::lifecycle {

ShutdownSeams product_seams(Registries& registries, const Endpoints& endpoints) {
    ShutdownSeams seams;
    SidecarRegistry* sidecar = &registries.sidecar;
    seams.snapshot_sidecar = [sidecar]() -> std::optional<SidecarSnapshot> {
        std::lock_guard lock(sidecar->mu);
        sidecar->closed = true;
        if (!sidecar->process) return std::nullopt;
        // The sidecar process record is the sidecar module's; until it offers
        // its shutdown side, a registered process cannot be taken down here.
        return std::nullopt;
    };
    return seams;
}

void register_lifecycle_commands(bridge::Dispatcher& dispatcher, SeamsFactory seams, ShutdownTimings timings) {
    auto once = std::make_shared<std::atomic<bool>>(false);
    dispatcher.add("app_shutdown_safely",
                   [once, seams = std::move(seams), timings](const json::Value&, bridge::CommandContext& ctx)
                       -> bridge::Answer {
                       bool expected = false;
                       if (!once->compare_exchange_strong(expected, true)) return json::Value("clean");
                       ShutdownOutcome outcome = run_shutdown_cascade(ctx.app(), seams(ctx.registries()), timings);
                       return json::Value(outcome_word(outcome));
                   });
}

void register_lifecycle_commands(bridge::Dispatcher& dispatcher, const Endpoints& endpoints) {
    register_lifecycle_commands(dispatcher, [endpoints](Registries& r) { return product_seams(r, endpoints); });
}

}  // namespace ormalux::lifecycle
