#include "commands/system/system_commands.h"

#include "bridge/answer.h"
#include "bridge/dispatcher.h"
#include "bridge/typed_command.h"
#include "platform/vitals_probe.h"
#include "records/workspace_requests.h"
#include "services/host_registries.h"
#include "services/system/reveal_export.h"
#include "services/system/self_healing.h"
#include "services/system/vitals.h"
#include "util/signal_once.h"

namespace ormalux::commands::system {

namespace engine = services::system;

void register_system_commands(bridge::Dispatcher& dispatcher, const Endpoints&) {
    bridge::add_typed<>(dispatcher, "get_system_vitals", {}, [](bridge::CommandContext&) -> bridge::Answer {
        return bridge::JsonText{engine::system_vitals_json(engine::vitals_from_probe(platform::run_vitals_probe()))};
    });
    // The folders and files are made in call order, before the calls behind
    // this one; the check of today's chain, which takes seconds on a long
    // day, answers from a task. The calls behind wait only until the check
    // has its place in the writers' queue, ahead of any seal they make, so it
    // judges the chain as it was at this call. The check is local work that
    // the safe shutdown stops: its seals never wait for the rest of the day.
    dispatcher.add("run_self_healing", [](const json::Value&, bridge::CommandContext& ctx) -> bridge::Answer {
        ORMA_ASSIGN_OR_RETURN(auto so_far, engine::make_missing_items(ctx.app()));
        std::stop_source closing;
        auto working = std::make_shared<RunningCalls::Entry>(ctx.registries().local_work, closing);
        auto queued = std::make_shared<SignalOnce>();
        const bool started = ctx.answer_from_task(
            [so_far = std::move(so_far), queued, working, stop = closing.get_token()]() mutable -> bridge::Answer {
                SetOnExit checked(*queued);
                return bridge::answer(engine::check_audit_chain(
                    std::move(so_far), [&] { queued->set(); }, stop));
            });
        if (started) queued->wait();
        return nullptr;
    });
    bridge::add_typed<std::string>(
        dispatcher, "reveal_exported_file", {"path"}, [](bridge::CommandContext& ctx, auto& path) {
            return bridge::answer(engine::reveal_exported_file(ctx.app().export_destinations(), path));
        });
    bridge::add_typed<>(dispatcher, "get_shell_status", {},
                        [](bridge::CommandContext&) { return bridge::answer(records::ShellStatus{}); });
}

}  // namespace ormalux::commands::system
