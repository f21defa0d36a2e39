#pragma once
// external_chat_start (asynchronous): starts one chat turn with an outside
// provider and answers at once; the turn reports through
// "external_chat_delta" events only.
#include "app/endpoints.h"

namespace ormalux::bridge {
class Dispatcher;
}

namespace ormalux::commands::external_chat {

// The provider API roots come from `endpoints`.
void register_external_chat_commands(bridge::Dispatcher& dispatcher, const Endpoints& endpoints);

}  // namespace ormalux::commands::external_chat
