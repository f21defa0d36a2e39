#pragma once
// The page's commands of provider keys and defaults: provider_key_set,
// provider_key_remove, provider_key_active_set, provider_key_list_status,
// provider_key_missing_secrets, provider_key_prune_orphans,
// provider_defaults_read, provider_defaults_set_global,
// provider_defaults_set_per_provider (synchronous) and provider_key_validate (asynchronous). Each takes the one
// argument `request`; errors are answered as a JSON string.
//
// provider_key_get_active_secret is deliberately not registered: keys never
// reach the page; the core's clients call get_active_secret
// (services/provider_keys/key_operations.h) in-process.
#include "app/endpoints.h"

namespace ormalux::bridge {
class Dispatcher;
}

namespace ormalux::commands::provider_keys {

// `endpoints` holds the provider API roots the validation probes go to.
void register_provider_keys_commands(bridge::Dispatcher& dispatcher, const Endpoints& endpoints);

}  // namespace ormalux::commands::provider_keys
