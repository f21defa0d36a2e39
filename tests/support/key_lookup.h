#pragma once
// A key lookup for the outside clients' tests: every profile has the active
// key "main" with one secret for every provider.
#include <string>

#include "services/external_http/provider_key.h"

namespace ormalux::testing {

services::external_http::KeyLookup fixed_key_lookup(std::string secret);

}  // namespace ormalux::testing
