#pragma once
// How much text a call's arguments carry, told from their JSON text in one
// pass, without building the value: what a command with a cap refuses by
// before its arguments are parsed.
#include <cstddef>
#include <string>
#include <string_view>

namespace ormalux::bridge {

// Whether `json_text` holds a "\uXXXX" escape of a surrogate that no escape
// of its other half pairs with: text no program can hold as Unicode.
bool holds_lone_surrogate(std::string_view json_text);

// The most bytes one message to the bridge may carry, for every command, in
// the window and in a --batch line: what the largest call needs (the scrub's
// text, its line feeds and tabs escaped, with the rest of the call). The
// commands' own caps lie below it.
inline constexpr size_t kMaxMessageBytes = 32u << 20;

// The answer to a larger one.
std::string message_too_large_text();

// The bytes that the string values of `json_text` (not its object keys) hold
// once their escapes are decoded. Text that is not JSON gives some count;
// the parse that follows reports what is wrong with it.
size_t string_value_bytes(std::string_view json_text);

}  // namespace ormalux::bridge
