/*
 * Reading checks the source's shape, empties the target and passes each held value to the inner
 * codec, so nested containers work by recursion. Writing mirrors this through the writer's begin,
 * item or key, and end calls. A failed read can leave the target partly filled, so its content
 * counts only when the read returns true.
 */
#pragma once
// Codecs of std::optional, std::vector and std::map with text keys, over
// the codec of what they hold. Included through records/json/record.h.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/scalar_codecs.h"

namespace ormalux::json {

template <class X>
struct Codec<std::optional<X>> {
    template <class S>
    static bool read(S& src, std::optional<X>& out) {
        // Null is tested before the inner codec runs, so X never sees it, even where X could read
        // null itself.
        if (src.is_null()) {
            out.reset();
            return src.take_null();
        }
        return Codec<X>::read(src, out.emplace());
    }
    template <class W>
    static void write(W& w, const std::optional<X>& v) {
        if (v)
            Codec<X>::write(w, *v);
        else
            w.null();
    }
};

// If the value cannot even be read as a scalar, the error from that attempt stands instead of the
// shape complaint.
template <class S>
bool shape_error(S& src, std::string_view expected) {
    Scalar s;
    if (!src.scalar(s)) return false;
    return src.type_error(s, expected);
}

template <class X>
struct Codec<std::vector<X>> {
    template <class S>
    static bool read(S& src, std::vector<X>& out) {
        if (src.shape() != Shape::Array) return shape_error(src, "a sequence");
        // Cleared after the shape check, so a value of the wrong shape leaves the old content
        // alone.
        out.clear();
        size_t count;
        return src.elements(
            SIZE_MAX, [&](size_t, auto& item) { return Codec<X>::read(item, out.emplace_back()); }, count);
    }
    template <class W>
    static void write(W& w, const std::vector<X>& v) {
        w.begin_array();
        for (const X& x : v) {
            w.item();
            Codec<X>::write(w, x);
        }
        w.end_array();
    }
};

// Entry keys as text; a repeated key keeps its last value.
template <class X, class Cmp>
struct Codec<std::map<std::string, X, Cmp>> {
    template <class S>
    static bool read(S& src, std::map<std::string, X, Cmp>& out) {
        if (src.shape() != Shape::Object) return shape_error(src, "a map");
        out.clear();
        std::string key;
        // Each value is read into a fresh X{}, so for {"a":1,"a":2} nothing of the first value
        // survives into the second.
        return src.members(
            [&](std::string_view k) {
                // The callback is lent just a view, so the key is copied for use by the value
                // callback.
                key.assign(k);
                return 0;
            },
            [&](int, auto& value) { return Codec<X>::read(value, out.insert_or_assign(key, X{}).first->second); });
    }
    template <class W>
    static void write(W& w, const std::map<std::string, X, Cmp>& v) {
        w.begin_object();
        for (const auto& [k, x] : v) {
            w.key(k);
            Codec<X>::write(w, x);
        }
        w.end_object();
    }
};

}  // namespace ormalux::json
