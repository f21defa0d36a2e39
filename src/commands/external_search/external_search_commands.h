#pragma once
// external_search (asynchronous): one web search at Brave's LLM-context
// service or Tavily, answered with the whole result.
#include "app/endpoints.h"

namespace ormalux::bridge {
class Dispatcher;
}

namespace ormalux::commands::external_search {

// The search API roots come from `endpoints`.
void register_external_search_commands(bridge::Dispatcher& dispatcher, const Endpoints& endpoints);

}  // namespace ormalux::commands::external_search
