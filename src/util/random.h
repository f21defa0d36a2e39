#pragma once
#include <cstddef>
#include <string>

#include "util/result.h"

namespace ormalux {

// n bytes from the system random source; an error rather than weak bytes.
Result<std::string> random_bytes(size_t n);

}  // namespace ormalux
