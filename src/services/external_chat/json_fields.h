#pragma once
// Reading the members of a provider's JSON the way both chat streams do: a
// count only when it is a non-negative integer that fits 64 bits (no
// fraction, no exponent, no sign), a text only when it is a JSON string.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/json/record.h"
#include "records/json/value.h"

namespace ormalux::services::external_chat {

// A count as unsigned_member reads one: only a JSON integer that is no
// negative number (a record's own u64 reader would also take "-0").
inline std::optional<uint64_t> count_of(const std::optional<json::Value>& v) {
    if (v && v->kind() == json::Value::Kind::U64) return v->as_u64();
    return std::nullopt;
}

// A record member read only in its object form, the one find() sees: an
// array, which a record reader also takes, or null, fails the reading.
template <class T>
struct ObjectForm {
    template <class S>
    static bool read(S& src, std::optional<T>& out) {
        if (src.shape() != json::Shape::Object) return src.fail("not an object");
        return json::Codec<std::optional<T>>::read(src, out);
    }
    template <class W>
    static void write(W& w, const std::optional<T>& v) {
        json::Codec<std::optional<T>>::write(w, v);
    }
};

// Whether a record member is there at all, whatever its value (null too),
// as find() tells it.
struct PresentCodec {
    template <class S>
    static bool read(S& src, bool& out) {
        json::Value ignored;
        out = true;
        return src.any(ignored);
    }
    template <class W>
    static void write(W& w, bool) {
        w.null();
    }
};

// A record in its object form only, as an element of a list (see ObjectForm).
template <class T>
struct InObjectForm {
    T value;
};

// One JSON document read as the record T in its object form; none for any
// other text, or a document the record does not take.
template <class T>
std::optional<T> read_object(std::string_view text) {
    json::Lexer lx(text);
    json::TextSource src(lx);
    T out{};
    if (src.shape() != json::Shape::Object || !json::Codec<T>::read(src, out) || lx.peek() != -1) return std::nullopt;
    return out;
}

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

namespace ormalux::json {

template <class T>
struct Codec<services::external_chat::InObjectForm<T>> {
    template <class S>
    static bool read(S& src, services::external_chat::InObjectForm<T>& out) {
        if (src.shape() != Shape::Object) return src.fail("not an object");
        return Codec<T>::read(src, out.value);
    }
    template <class W>
    static void write(W& w, const services::external_chat::InObjectForm<T>& v) {
        Codec<T>::write(w, v.value);
    }
};

}  // namespace ormalux::json
