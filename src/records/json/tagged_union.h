/*
 * Reads and writes a std::variant as one JSON value that also names its case. Writing puts the
 * case word under the tag key, then the record's fields in the same object. Reading finds the case
 * with select_case, then read_case builds that alternative and hands the rest to the record
 * readers. The tag key may stand anywhere in an object, so text is taken into a Content tree
 * before the case is chosen; in an array the word is the first element.
 */
#pragma once
// Internally tagged unions (json_union): a std::variant of records whose case
// is named by a tag key. Included through records/json/record.h.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "records/json/enum_codec.h"
#include "records/json/record_fields.h"

namespace ormalux::json {

// The words follow the order of V's alternatives, so a word's position is also its variant index.
template <class V, size_t N>
struct UnionDef {
    std::string_view name;
    std::string_view tag_key;
    std::array<std::string_view, N> words;
};

template <class V, class... W>
constexpr UnionDef<V, sizeof...(W)> internally_tagged(std::string_view name, std::string_view tag_key, W... w) {
    // Checks the count alone; swapped words would compile and name the wrong cases.
    static_assert(sizeof...(W) == std::variant_size_v<V>, "one word per case");
    return {name, tag_key, words(w...)};
}

template <HasUnion V>
struct Codec<V> {
    template <class W>
    static void write(W& w, const V& v) {
        const auto def = json_union(tag<V>{});
        std::visit(
            [&](const auto& alt) {
                using A = std::decay_t<decltype(alt)>;
                w.begin_object();
                w.key(def.tag_key);
                w.string(def.words[v.index()]);
                write_fields(w, alt, json_record(tag<A>{}));
                w.end_object();
            },
            v);
    }

    template <class Node>
    static bool read(TreeSource<Node>& src, V& out) {
        int i = select_case(src);
        return i >= 0 && read_case(src, static_cast<size_t>(i), out);
    }

    // The whole value is taken in first; failures in naming the case carry
    // the position after it, failures inside the case none.
    static bool read(TextSource& src, V& out) {
        Content whole;
        if (!read_content_text(src.lexer(), whole)) return false;
        // The tree source keeps pointers to whole and error, so both have to outlive it.
        std::string error;
        TreeSource<Content> tree(whole, error);
        int i = select_case(tree);
        if (i < 0) return src.fail(error);
        if (!read_case(tree, static_cast<size_t>(i), out)) return src.lexer().fail_unpositioned(error);
        return true;
    }

private:
    // The case index, or -1 after a failure.
    template <class Node>
    static int select_case(TreeSource<Node>& src) {
        const auto def = json_union(tag<V>{});
        const Node& n = src.node();
        const Node* word = nullptr;
        if (kind_of(n) == Value::Kind::Object) {
            for (const auto& [key, value] : members_of(n)) {
                if (key != def.tag_key) continue;
                // fail() returns false, which would convert to case 0, hence the comma and -1. The
                // loop runs on after the first match to catch repeats.
                if (word) return src.fail(duplicate_field(def.tag_key)), -1;
                word = &value;
            }
        } else if (kind_of(n) == Value::Kind::Array) {
            if (!items_of(n).empty()) word = &items_of(n).front();
        } else {
            return src.type_error(scalar_of(n), "internally tagged enum " + std::string(def.name)), -1;
        }
        if (!word) return src.fail(missing_field(def.tag_key)), -1;
        Scalar w = scalar_of(*word);
        if (w.kind != Scalar::Kind::String) return src.type_error(w, "variant identifier"), -1;
        int i = word_index(def.words, w.s);
        if (i < 0) return src.fail(unknown_variant(w.s, def.words)), -1;
        return i;
    }

    template <class Node>
    static bool read_case(TreeSource<Node>& src, size_t index, V& out) {
        return read_case(src, index, out, std::make_index_sequence<std::variant_size_v<V>>{});
    }
    template <class Node, size_t... I>
    static bool read_case(TreeSource<Node>& src, size_t index, V& out, std::index_sequence<I...>) {
        bool ok = false;
        (void)((index == I ? (ok = read_alternative<I>(src, out), true) : false) || ...);
        return ok;
    }
    template <size_t I, class Node>
    static bool read_alternative(TreeSource<Node>& src, V& out) {
        using A = std::variant_alternative_t<I, V>;
        const auto def = json_record(tag<A>{});
        // Replaces the old value with a value-initialized A before reading, so a missing optional
        // key keeps A's initial value and a failed read may leave the case partly filled.
        A& alt = out.template emplace<I>();
        // The tag key is still among the members here; index_of does not find it and it is
        // skipped, provided that no field of A has that name.
        if (src.shape() == Shape::Object) return read_object_form(src, alt, def);
        std::string prefix = "struct variant " + std::string(json_union(tag<V>{}).name) + "::" + std::string(def.name);
        // Drops the case word: in ["a", 1, 2] fields 0 and 1 read 1 and 2, and the length checked
        // against the field count is 2.
        TreeSource<Node> rest = src.without_first();
        return read_positional(rest, alt, def, prefix);
    }
};

}  // namespace ormalux::json
