/*
 * Binds the page's commands for the deep-freeze state, the local profile and the personas to the
 * functions of ormalux::workspace. A call passes through three steps: the typed registration reads
 * the named argument into its record type, the handler passes it on with the context's app, and
 * answer() turns the result into the page's reply. The handlers hold no state, so they do not
 * depend on the order in which they are registered.
 */
#include "commands/workspace/workspace_commands.h"

#include "bridge/answer.h"
#include "bridge/typed_command.h"
#include "workspace/deep_freeze_state.h"
#include "workspace/local_profile.h"
#include "workspace/persona_store.h"

namespace ormalux::commands::workspace {

namespace {

using bridge::answer;
using bridge::Answer;
using bridge::CommandContext;
using bridge::JsonText;

}  // namespace

// The using-directive names the namespace from ormalux down, since a plain `workspace` here would
// find ormalux::commands::workspace, which holds the registration and not the functions called
// below.
void register_workspace_commands(bridge::Dispatcher& d, const Endpoints& endpoints) {
    using namespace ormalux::workspace;
    using records::CustomPersonaFile;

    bridge::add_typed<>(d, "load_deep_freeze_state", {},
                        [](CommandContext& ctx) { return answer(load_deep_freeze_state(ctx.app())); });
    // The state was parsed for this call alone and is not used afterwards, so it is moved on
    // instead of copied.
    bridge::add_typed<records::DeepFreezeState>(
        d, "save_deep_freeze_state", {"state"},
        [](CommandContext& ctx, auto& state) { return answer(save_deep_freeze_state(ctx.app(), std::move(state))); });
    bridge::add_typed<records::CreateLocalProfileRequest>(
        d, "create_local_profile", {"request"},
        [](CommandContext& ctx, auto& request) { return answer(create_local_profile(ctx.app(), request)); });
    bridge::add_typed<records::VerifyLocalProfileRequest>(
        d, "verify_local_profile", {"request"},
        [](CommandContext& ctx, auto& request) { return answer(verify_local_profile(ctx.app(), request)); });

    bridge::add_typed<>(d, "personas_init_dir", {},
                        [](CommandContext& ctx) { return answer(personas_init_dir(ctx.app())); });
    bridge::add_typed<>(d, "personas_list", {}, [](CommandContext& ctx) { return answer(personas_list(ctx.app())); });
    bridge::add_typed<CustomPersonaFile>(d, "personas_create", {"persona"},
                                         [](CommandContext& ctx, auto& persona) -> Answer {
                                             // A failed create returns its error from here, so the
                                             // page gets a PersonaWriteResult only when there is a
                                             // path to put in it.
                                             ORMA_ASSIGN_OR_RETURN(auto path, personas_create(ctx.app(), persona));
                                             return answer(records::PersonaWriteResult{path});
                                         });
    bridge::add_typed<CustomPersonaFile>(d, "personas_update", {"persona"},
                                         [](CommandContext& ctx, auto& persona) -> Answer {
                                             ORMA_ASSIGN_OR_RETURN(auto path, personas_update(ctx.app(), persona));
                                             return answer(records::PersonaWriteResult{path});
                                         });
    bridge::add_typed<std::string>(d, "personas_delete", {"id"}, [](CommandContext& ctx, auto& id) -> Answer {
        // The value goes back without the answer() call that the other handlers make, so what
        // personas_delete yields has to convert to an Answer by itself. A change of its result
        // type must keep that or add the call.
        ORMA_ASSIGN_OR_RETURN(auto deleted, personas_delete(ctx.app(), id));
        return deleted;
    });
    bridge::add_typed<>(d, "personas_overrides_read", {},
                        [](CommandContext& ctx) { return answer(personas_overrides_read(ctx.app())); });
    bridge::add_typed<std::string>(d, "personas_overrides_write", {"raw"}, [](CommandContext& ctx, auto& raw) {
        return answer(personas_overrides_write(ctx.app(), raw));
    });
    bridge::add_typed<std::string>(d, "personas_reveal_in_explorer", {"path"}, [](CommandContext& ctx, auto& path) {
        return answer(personas_reveal_in_explorer(ctx.app(), path));
    });
}

}  // namespace ormalux::commands::workspace
