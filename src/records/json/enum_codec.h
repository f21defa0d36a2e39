/*
 * Converts by position: a word's index in the json_enum list is the enum's numeric value, so
 * enumerators must run from zero without gaps. One read walks a parsed tree and the other the raw
 * text; both accept the same two forms and end in pick(). Writing produces the string form.
 */
#pragma once
// Enumerations as their words (json_enum): a string, or an object of one key
// whose value is null. Included through records/json/record.h.
#include <array>
#include <cstddef>
#include <string_view>

#include "records/json/scalar_codecs.h"

namespace ormalux::json {

// The array holds views, so the words must outlive it, as string literals do.
template <class... W>
constexpr auto words(W... w) {
    return std::array<std::string_view, sizeof...(W)>{std::string_view(w)...};
}

// Exact, case-sensitive match: in the list system, user, assistant, "user" gives 1 and "User"
// gives -1.
template <size_t N>
int word_index(const std::array<std::string_view, N>& list, std::string_view word) {
    for (size_t i = 0; i < N; ++i)
        if (list[i] == word) return static_cast<int>(i);
    return -1;
}

template <HasEnum E>
struct Codec<E> {
    template <class Node>
    static bool read(TreeSource<Node>& src, E& out) {
        const auto list = json_enum(tag<E>{});
        const Node& n = src.node();
        Scalar s = scalar_of(n);
        if (s.kind == Scalar::Kind::String) return pick(src, list, s.s, out);
        if (s.kind != Scalar::Kind::Object) return src.type_error(s, "string or map");
        const auto& members = members_of(n);
        // Checked before begin() is dereferenced below, which an empty object would make invalid.
        if (members.size() != 1) return src.value_error(s, "map with a single key");
        const auto& [word, content] = *members.begin();
        if (!pick(src, list, word, out)) return false;
        Scalar c = scalar_of(content);
        return c.kind == Scalar::Kind::Null || src.type_error(c, "unit");
    }

    // In text: a string, or an object of one key whose value is null.
    static bool read(TextSource& src, E& out) {
        const auto list = json_enum(tag<E>{});
        Lexer& lx = src.lexer();
        int c = lx.peek();
        if (c == '"') {
            Scalar s;
            return src.scalar(s) && pick(src, list, s.s, out);
        }
        if (c != '{') return lx.fail_peek(c == -1 ? Syntax::EofValue : Syntax::ExpectedValue);
        // After this the lexer is inside the object; the successful path pairs it with close().
        if (!lx.open()) return false;
        c = lx.peek();
        if (c != '"') return lx.fail_peek(c == -1 ? Syntax::EofValue : Syntax::ExpectedValue);
        Scalar word;
        if (!src.scalar(word) || !pick(src, list, word.s, out)) return false;
        c = lx.peek();
        if (c != ':') return lx.fail_peek(c == -1 ? Syntax::EofObject : Syntax::ExpectedColon);
        lx.bump();
        Scalar unit;
        if (!src.scalar(unit)) return false;
        if (unit.kind != Scalar::Kind::Null) return src.type_error(unit, "unit");
        c = lx.peek();
        // A second member is refused here: in {"chat":null,"x":null} the comma is met where the
        // brace must be.
        if (c != '}') return lx.fail_peek(c == -1 ? Syntax::EofObject : Syntax::ExpectedValue);
        lx.bump();
        lx.close();
        return true;
    }

    template <class W>
    static void write(W& w, E v) {
        w.string(json_enum(tag<E>{})[static_cast<size_t>(v)]);
    }

private:
    // Shared by both reads. The target changes only when the word is in the list; otherwise the
    // error names the word and the choices.
    template <class S, size_t N>
    static bool pick(S& src, const std::array<std::string_view, N>& list, std::string_view word, E& out) {
        int i = word_index(list, word);
        if (i < 0) return src.fail(unknown_variant(word, list));
        out = static_cast<E>(i);
        return true;
    }
};

}  // namespace ormalux::json
