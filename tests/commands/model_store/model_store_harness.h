#pragma once
// The command harness with the model-store family wired to `endpoints`.
#include "commands/model_store/model_store_commands.h"
#include "support/command_harness.h"

namespace ormalux::testing {

struct ModelStoreHarness : CommandHarness {
    explicit ModelStoreHarness(const Endpoints& endpoints)
        : CommandHarness(
              [&](bridge::Dispatcher& d) { commands::model_store::register_model_store_commands(d, endpoints); }) {}
};

}  // namespace ormalux::testing
