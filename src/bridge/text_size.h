#pragma once
// How much text a call's arguments carry, told from their JSON text in one
// pass, without building the value: what a command with a cap refuses by
// before its arguments are parsed.
#include <cstddef>
#include <string_view>

namespace ormalux::bridge {

// The bytes that the string values of `json_text` (not its object keys) hold
// once their escapes are decoded. Text that is not JSON gives some count;
// the parse that follows reports what is wrong with it.
size_t string_value_bytes(std::string_view json_text);

}  // namespace ormalux::bridge
