#include "commands/workspace/workspace_commands.h"

#include "bridge/answer.h"
#include "records/json/args.h"
#include "workspace/deep_freeze_state.h"
#include "workspace/local_profile.h"
#include "workspace/persona_store.h"

namespace ormalux::commands::workspace {

namespace {

using bridge::answer;
using bridge::Answer;
using bridge::CommandContext;
using bridge::JsonText;

// A handler that takes one page argument of type T under `key`.
template <class T, class Op>
bridge::Handler with_arg(std::string_view key, Op op) {
    return [key = std::string(key), op](const json::Value& args, CommandContext& ctx) -> Answer {
        ORMA_ASSIGN_OR_RETURN(auto arg, json::arg<T>(args, ctx.command(), key));
        return op(ctx.app(), arg);
    };
}

}  // namespace

void register_workspace_commands(bridge::Dispatcher& d, const Endpoints& endpoints) {
    using namespace ormalux::workspace;
    using records::CustomPersonaFile;

    d.add("load_deep_freeze_state",
          [](const json::Value&, CommandContext& ctx) -> Answer { return answer(load_deep_freeze_state(ctx.app())); });
    d.add("save_deep_freeze_state", with_arg<records::DeepFreezeState>("state", [](AppHandle& app, auto& state) {
              return answer(save_deep_freeze_state(app, std::move(state)));
          }));
    d.add("create_local_profile",
          with_arg<records::CreateLocalProfileRequest>("request", [](AppHandle& app, const auto& request) {
              return answer(create_local_profile(app, request));
          }));
    d.add("verify_local_profile",
          with_arg<records::VerifyLocalProfileRequest>("request", [](AppHandle& app, const auto& request) {
              return answer(verify_local_profile(app, request));
          }));

    d.add("personas_init_dir",
          [](const json::Value&, CommandContext& ctx) -> Answer { return answer(personas_init_dir(ctx.app())); });
    d.add("personas_list", [](const json::Value&, CommandContext& ctx) -> Answer {
        ORMA_ASSIGN_OR_RETURN(auto entries, personas_list(ctx.app()));
        return JsonText{json::write_compact(entries)};
    });
    d.add("personas_create", with_arg<CustomPersonaFile>("persona", [](AppHandle& app, const auto& persona) -> Answer {
              ORMA_ASSIGN_OR_RETURN(auto path, personas_create(app, persona));
              return JsonText{json::write_compact(records::PersonaWriteResult{path})};
          }));
    d.add("personas_update", with_arg<CustomPersonaFile>("persona", [](AppHandle& app, const auto& persona) -> Answer {
              ORMA_ASSIGN_OR_RETURN(auto path, personas_update(app, persona));
              return JsonText{json::write_compact(records::PersonaWriteResult{path})};
          }));
    d.add("personas_delete", with_arg<std::string>("id", [](AppHandle& app, const std::string& id) -> Answer {
              ORMA_ASSIGN_OR_RETURN(auto deleted, personas_delete(app, id));
              return deleted;
          }));
    d.add("personas_overrides_read",
          [](const json::Value&, CommandContext& ctx) -> Answer { return answer(personas_overrides_read(ctx.app())); });
    d.add("personas_overrides_write", with_arg<std::string>("raw", [](AppHandle& app, const std::string& raw) {
              return answer(personas_overrides_write(app, raw));
          }));
    d.add("personas_reveal_in_explorer", with_arg<std::string>("path", [](AppHandle& app, const std::string& path) {
              return answer(personas_reveal_in_explorer(app, path));
          }));
}

}  // namespace ormalux::commands::workspace
