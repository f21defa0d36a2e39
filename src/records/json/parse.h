#pragma once
// JSON text to the in-memory value. Errors read "<message> at line L column C".
#include <string_view>

#include "records/json/value.h"
#include "util/result.h"

namespace ormalux::json {

// One document; whitespace may follow it, nothing else. A key repeated in an
// object keeps its last value (and the place of its first, see Key).
Result<Value> parse(std::string_view text);

}  // namespace ormalux::json
