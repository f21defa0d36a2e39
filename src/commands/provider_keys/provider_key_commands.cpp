#include "commands/provider_keys/provider_key_commands.h"

#include "bridge/answer.h"
#include "records/json/args.h"
#include "services/host_registries.h"
#include "services/provider_keys/defaults.h"
#include "services/provider_keys/key_operations.h"
#include "services/provider_keys/secret_text.h"
#include "services/provider_keys/validation.h"

namespace ormalux::commands::provider_keys {
namespace {

namespace keys = services::provider_keys;
using bridge::answer;
using bridge::Answer;
using bridge::CommandContext;
using bridge::JsonText;

// Adds a synchronous command that reads `request` as R and answers what
// `op(ctx, request)` gives.
template <class R, class Op>
void add_request_command_in(bridge::Dispatcher& d, std::string_view name, Op op) {
    d.add(name, [op](const json::Value& args, CommandContext& ctx) -> Answer {
        ORMA_ASSIGN_OR_RETURN(auto request, json::arg<R>(args, ctx.command(), "request"));
        return op(ctx, request);
    });
}

// The same for an operation on the data folder: `op(data_dir, request)`.
template <class R, class Op>
void add_request_command(bridge::Dispatcher& d, std::string_view name, Op op) {
    add_request_command_in<R>(d, name, [op](CommandContext& ctx, const R& r) { return op(ctx.app().data_dir(), r); });
}

// The same for an operation on the host's provider defaults.
template <class R, class Op>
void add_defaults_command(bridge::Dispatcher& d, std::string_view name, Op op) {
    add_request_command_in<R>(d, name, [op](CommandContext& ctx, const R& r) {
        return op(ctx.registries().provider_defaults, ctx.app().data_dir(), r);
    });
}

}  // namespace

void register_provider_keys_commands(bridge::Dispatcher& d, const Endpoints& endpoints) {
    d.add("provider_key_set", [](const json::Value& args, CommandContext& ctx) -> Answer {
        ORMA_ASSIGN_OR_RETURN(auto request, json::arg<records::ProviderKeySetRequest>(args, ctx.command(), "request"));
        auto added = keys::provider_key_set(ctx.app().data_dir(), request);
        keys::wipe(request.secret);
        return answer(added);
    });
    add_request_command<records::ProviderKeyRemoveRequest>(
        d, "provider_key_remove",
        [](const auto& dir, const auto& r) { return answer(keys::provider_key_remove(dir, r)); });
    add_request_command<records::ProviderKeyActiveSetRequest>(d, "provider_key_active_set",
                                                              [](const auto& dir, const auto& r) {
                                                                  auto set = keys::provider_key_active_set(dir, r);
                                                                  if (!set) return Answer(err(set.error()));
                                                                  if (!*set) return Answer(json::Value(nullptr));
                                                                  return Answer(JsonText{json::write_compact(**set)});
                                                              });
    add_request_command<records::ProviderKeyListRequest>(
        d, "provider_key_list_status",
        [](const auto& dir, const auto& r) { return answer(keys::provider_key_list_status(dir, r)); });
    add_request_command<records::ProviderKeyPruneOrphansRequest>(
        d, "provider_key_prune_orphans",
        [](const auto& dir, const auto& r) { return answer(keys::provider_key_prune_orphans(dir, r)); });
    add_request_command<records::ProviderKeyValidateRequest>(
        d, "provider_key_validate",
        [endpoints](const auto& dir, const auto& r) { return answer(keys::provider_key_validate(dir, endpoints, r)); });

    add_defaults_command<records::ProviderDefaultsReadRequest>(
        d, "provider_defaults_read", [](auto& cache, const auto& dir, const auto& r) {
            return answer(keys::provider_defaults_read(cache, dir, r.profile_id));
        });
    add_defaults_command<records::ProviderDefaultsSetGlobalRequest>(
        d, "provider_defaults_set_global", [](auto& cache, const auto& dir, const auto& r) {
            return answer(keys::provider_defaults_set_global(cache, dir, r));
        });
    add_defaults_command<records::ProviderDefaultsSetPerProviderRequest>(
        d, "provider_defaults_set_per_provider", [](auto& cache, const auto& dir, const auto& r) {
            return answer(keys::provider_defaults_set_per_provider(cache, dir, r));
        });
}

}  // namespace ormalux::commands::provider_keys
