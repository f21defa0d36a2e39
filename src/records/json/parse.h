#pragma once
// JSON text to the in-memory value. Errors read "<message> at line L column C".
#include <string_view>

#include "records/json/value.h"
#include "util/result.h"

namespace ormalux::json {

// One document; whitespace may follow it, nothing else. A key repeated in an
// object keeps its last value.
Result<Value> parse(std::string_view text);

}  // namespace ormalux::json
