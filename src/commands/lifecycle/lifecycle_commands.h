#pragma once
// The command `app_shutdown_safely`: the safe-shutdown cascade, once per
// process (per dispatcher); a later call answers "clean" at once with no
// event, seal or receipt.
#include <functional>

#include "app/endpoints.h"
#include "bridge/dispatcher.h"
#include "services/lifecycle/shutdown_cascade.h"

namespace ormalux::commands::lifecycle {

// The seams of the product: the host's outside calls, the local runtime at
// `endpoints`, the host's sidecar.
services::lifecycle::ShutdownSeams product_seams(services::HostRegistries& registries, const Endpoints& endpoints);

using SeamsFactory = std::function<services::lifecycle::ShutdownSeams(services::HostRegistries&)>;

void register_lifecycle_commands(bridge::Dispatcher& dispatcher, SeamsFactory seams,
                                 services::lifecycle::ShutdownTimings timings = {});
void register_lifecycle_commands(bridge::Dispatcher& dispatcher, const Endpoints& endpoints);

}  // namespace ormalux::commands::lifecycle
