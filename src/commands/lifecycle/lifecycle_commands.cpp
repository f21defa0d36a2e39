#include "commands/lifecycle/lifecycle_commands.h"

#include <atomic>
#include <cstdio>
#include <memory>

#include "services/host_registries.h"
#include "services/privacy_filter_sidecar/ipc.h"

namespace ormalux::commands::lifecycle {

using namespace services::lifecycle;  // the cascade this family wires

namespace {

// The sidecar's child as the cascade sees it: liveness from our own handle
// and its process group, never from a bare pid.
class RegisteredSidecar final : public SidecarChild {
public:
    explicit RegisteredSidecar(std::shared_ptr<SidecarProcess> p) : p_(std::move(p)) {}
    ExitCheck try_wait() override {
        auto r = p_->child.has_exited();
        if (!r) return ExitCheck::failed;
        return *r ? ExitCheck::exited : ExitCheck::running;
    }
    void terminate() override { (void)p_->child.kill(); }
    void kill_tree() override { (void)p_->child.kill_tree(); }
    void wait_for_end(std::chrono::milliseconds bound) override { p_->child.wait_exit(bound); }
    bool still_alive() override { return p_->child.tree_alive(); }

private:
    std::shared_ptr<SidecarProcess> p_;
};

}  // namespace

ShutdownSeams product_seams(services::HostRegistries& registries, const Endpoints& endpoints) {
    ShutdownSeams seams;
    seams.stop_outside_calls = [calls = &registries.outside_calls, local = &registries.local_work] {
        if (!calls->close_and_join(std::chrono::seconds(2)))
            std::fprintf(stderr, "[app_shutdown_safely] outside calls still running after 2 s (non-fatal)\n");
        // Each ends as its own cancel or kill leaves it: a stream closed as
        // aborted, a pull or download cancelled, a re-index's request
        // cancelled and what it finished committed; each of their writes
        // comes before the last seal.
        if (!local->close_and_join(std::chrono::seconds(3)))
            std::fprintf(stderr, "[app_shutdown_safely] local work still running after 3 s (non-fatal)\n");
    };
    seams.unload_models = [endpoints] { return services::ai_runtime::unload_local_model(endpoints); };
    auto* registry = &registries.sidecar;
    seams.snapshot_sidecar = [registry]() -> std::optional<SidecarSnapshot> {
        auto snap = registry->begin_shutdown();
        if (!snap) return std::nullopt;
        return SidecarSnapshot{snap->pid, snap->port};
    };
    seams.request_shutdown = [](uint16_t port, std::chrono::milliseconds limit) {
        (void)services::privacy_filter_sidecar::sidecar_request_with_timeout(
            port, services::privacy_filter_sidecar::Shutdown{}, limit);
    };
    seams.take_sidecar = [registry]() -> std::unique_ptr<SidecarChild> {
        auto p = registry->take();
        if (!p) return nullptr;
        return std::make_unique<RegisteredSidecar>(std::move(p));
    };
    return seams;
}

void register_lifecycle_commands(bridge::Dispatcher& dispatcher, SeamsFactory seams, ShutdownTimings timings) {
    auto once = std::make_shared<std::atomic<bool>>(false);
    dispatcher.add(
        "app_shutdown_safely",
        [once, seams = std::move(seams), timings](const json::Value&, bridge::CommandContext& ctx) -> bridge::Answer {
            bool expected = false;
            if (!once->compare_exchange_strong(expected, true)) return json::Value("clean");
            ShutdownOutcome outcome = run_shutdown_cascade(ctx.app(), seams(ctx.registries()), timings);
            return json::Value(outcome_word(outcome));
        });
}

void register_lifecycle_commands(bridge::Dispatcher& dispatcher, const Endpoints& endpoints) {
    register_lifecycle_commands(dispatcher,
                                [endpoints](services::HostRegistries& r) { return product_seams(r, endpoints); });
}

}  // namespace ormalux::commands::lifecycle
