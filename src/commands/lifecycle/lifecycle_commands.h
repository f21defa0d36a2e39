#pragma once
// The command `app_shutdown_safely`: the safe-shutdown cascade, once per
// process (per dispatcher); a later call answers "clean" at once with no
// event, seal or receipt.
#include <functional>

#include "app/endpoints.h"
#include "bridge/dispatcher.h"
#include "services/lifecycle/shutdown_cascade.h"

namespace ormalux::commands::lifecycle {

// The seams of the product: the local runtime at `endpoints`, the sidecar in
// the registry.
services::lifecycle::ShutdownSeams product_seams(Registries& registries, const Endpoints& endpoints);

using SeamsFactory = std::function<services::lifecycle::ShutdownSeams(Registries&)>;

void register_lifecycle_commands(bridge::Dispatcher& dispatcher, SeamsFactory seams,
                                 services::lifecycle::ShutdownTimings timings = {});
void register_lifecycle_commands(bridge::Dispatcher& dispatcher, const Endpoints& endpoints);

}  // namespace ormalux::commands::lifecycle
