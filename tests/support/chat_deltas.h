#pragma once
// The "external_chat_delta" payloads a recording handle has seen, each as the
// JSON text that reached the page.
#include <string>
#include <vector>

#include "support/key_lookup.h"
#include "support/recording_app_handle.h"

namespace ormalux::testing {

std::vector<std::string> chat_delta_lines(const RecordingAppHandle& app);

}  // namespace ormalux::testing
