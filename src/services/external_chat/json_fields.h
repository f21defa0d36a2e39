#pragma once
// Reading the members of a provider's JSON the way both chat streams do: a
// count only when it is a non-negative integer that fits 64 bits (no
// fraction, no exponent, no sign), a text only when it is a JSON string.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/json/value.h"

namespace ormalux::services::external_chat {

inline std::optional<uint64_t> unsigned_member(const json::Value* v, std::string_view key) {
    const json::Value* m = v ? v->find(key) : nullptr;
    if (m && m->kind() == json::Value::Kind::U64) return m->as_u64();
    return std::nullopt;
}

// The member when it is a JSON string, else the empty text.
inline std::string text_or_empty(const json::Value* v, std::string_view key) {
    const json::Value* m = v ? v->find(key) : nullptr;
    return m && m->is_string() ? m->as_string() : std::string();
}

// The member when it is a JSON string with at least one character.
inline const std::string* non_empty_text(const json::Value* v, std::string_view key) {
    const json::Value* m = v ? v->find(key) : nullptr;
    return m && m->is_string() && !m->as_string().empty() ? &m->as_string() : nullptr;
}

}  // namespace ormalux::services::external_chat
