#pragma once
// The command harness with the model-store family wired to `endpoints`.
#include "commands/model_store/model_store_commands.h"
#include "support/command_harness.h"

namespace ormalux::testing {

// The pull both the command and the invoke tool are driven with.
inline constexpr const char* kPullRequest =
    R"({"request":{"modelId":"llama3_8b","registryTag":"llama3:8b","licenseAccepted":true,)"
    R"("displayName":"Llama 3","estimatedSizeBytes":4700000000,"licenseFamily":"llama3","storagePath":""}})";

struct ModelStoreHarness : CommandHarness {
    explicit ModelStoreHarness(const Endpoints& endpoints)
        : CommandHarness(
              [&](bridge::Dispatcher& d) { commands::model_store::register_model_store_commands(d, endpoints); }) {}
};

}  // namespace ormalux::testing
