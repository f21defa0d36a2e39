/*
 * Connects the page's key and defaults commands to the key services. Each handler passes its one
 * typed request on with the app's data folder, so handlers hold no key state between calls. The
 * three defaults commands also share the `provider_defaults` registry, and validation is the one
 * command here that gets the endpoints.
 */
#include "commands/provider_keys/provider_key_commands.h"

#include "bridge/answer.h"
#include "bridge/typed_command.h"
#include "services/host_registries.h"
#include "services/provider_keys/defaults.h"
#include "services/provider_keys/key_operations.h"
#include "services/provider_keys/secret_text.h"
#include "services/provider_keys/validation.h"

namespace ormalux::commands::provider_keys {
namespace {

namespace keys = services::provider_keys;
using bridge::answer;
using bridge::CommandContext;

}  // namespace

// The endpoints are copied into the validation handler, which outlives this call; the other
// handlers capture nothing.
void register_provider_keys_commands(bridge::Dispatcher& d, const Endpoints& endpoints) {
    bridge::add_typed<records::ProviderKeySetRequest>(
        d, "provider_key_set", {"request"}, [](CommandContext& ctx, auto& request) {
            // The result is kept in a local so that the secret can be wiped between its use and
            // the answer. Wiping first would hand the service a wiped secret, and returning the
            // call directly would skip the wipe.
            auto added = keys::provider_key_set(ctx.app().data_dir(), request);
            // Runs for a returned error as well as for success, since `added` is not looked at
            // before. It works on the handler's own `request`, so the secret must not be read
            // after this line.
            keys::wipe(request.secret);
            return answer(added);
        });
    bridge::add_typed<records::ProviderKeyRemoveRequest>(
        d, "provider_key_remove", {"request"},
        [](CommandContext& ctx, auto& r) { return answer(keys::provider_key_remove(ctx.app().data_dir(), r)); });
    bridge::add_typed<records::ProviderKeyActiveSetRequest>(
        d, "provider_key_active_set", {"request"},
        [](CommandContext& ctx, auto& r) { return answer(keys::provider_key_active_set(ctx.app().data_dir(), r)); });
    bridge::add_typed<records::ProviderKeyListRequest>(
        d, "provider_key_list_status", {"request"},
        [](CommandContext& ctx, auto& r) { return answer(keys::provider_key_list_status(ctx.app().data_dir(), r)); });
    // Takes the same request record as `provider_key_list_status`, so a change to that record
    // touches both commands.
    bridge::add_typed<records::ProviderKeyListRequest>(
        d, "provider_key_missing_secrets", {"request"}, [](CommandContext& ctx, auto& r) {
            return answer(keys::provider_key_missing_secrets(ctx.app().data_dir(), r));
        });
    bridge::add_typed<records::ProviderKeyPruneOrphansRequest>(
        d, "provider_key_prune_orphans", {"request"},
        [](CommandContext& ctx, auto& r) { return answer(keys::provider_key_prune_orphans(ctx.app().data_dir(), r)); });
    bridge::add_typed<records::ProviderKeyValidateRequest>(
        d, "provider_key_validate", {"request"}, [endpoints](CommandContext& ctx, auto& r) {
            return answer(keys::provider_key_validate(ctx.app().data_dir(), endpoints, r));
        });

    // Only `profile_id` is taken from the request. The read goes through the same registry and
    // data folder as the two setters below, so all three work on the same state.
    bridge::add_typed<records::ProviderDefaultsReadRequest>(
        d, "provider_defaults_read", {"request"}, [](CommandContext& ctx, auto& r) {
            return answer(
                keys::provider_defaults_read(ctx.registries().provider_defaults, ctx.app().data_dir(), r.profile_id));
        });
    bridge::add_typed<records::ProviderDefaultsSetGlobalRequest>(
        d, "provider_defaults_set_global", {"request"}, [](CommandContext& ctx, auto& r) {
            return answer(
                keys::provider_defaults_set_global(ctx.registries().provider_defaults, ctx.app().data_dir(), r));
        });
    bridge::add_typed<records::ProviderDefaultsSetPerProviderRequest>(
        d, "provider_defaults_set_per_provider", {"request"}, [](CommandContext& ctx, auto& r) {
            return answer(
                keys::provider_defaults_set_per_provider(ctx.registries().provider_defaults, ctx.app().data_dir(), r));
        });
}

}  // namespace ormalux::commands::provider_keys
