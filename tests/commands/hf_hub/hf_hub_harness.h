#pragma once
// The command harness with the Hugging Face family wired to `endpoints`.
#include "commands/hf_hub/hf_hub_commands.h"
#include "support/command_harness.h"

namespace ormalux::testing {

struct HfHubHarness : CommandHarness {
    explicit HfHubHarness(const Endpoints& endpoints)
        : CommandHarness([&](bridge::Dispatcher& d) { commands::hf_hub::register_hf_hub_commands(d, endpoints); }) {}
};

}  // namespace ormalux::testing
