#pragma once
// The privacy filter's commands: scrub and reveal of a turn's text, and the
// sidecar's injection check, warm-up, status and model cache.
#include "app/endpoints.h"

namespace ormalux::bridge {
class Dispatcher;
}

namespace ormalux::commands::privacy_filter {

void register_privacy_filter_commands(bridge::Dispatcher& dispatcher, const Endpoints& endpoints);

}  // namespace ormalux::commands::privacy_filter
