#pragma once
// Records and their exact JSON forms, declared once per record.
//
// ---------------------------------------------------------------------------
// Worked example
//
//   #include "records/json/record.h"
//   namespace ormalux::records {
//
//   enum class Role { system, user, assistant };  // values 0.. in word order
//   constexpr auto json_enum(json::tag<Role>) { return json::words("system", "user", "assistant"); }
//
//   struct Options {
//       std::optional<float> temperature;
//       std::optional<uint32_t> numPredict;
//   };
//   constexpr auto json_record(json::tag<Options>) {
//       return json::record<Options>("Options",
//           json::optional("temperature", &Options::temperature),
//           json::optional("numPredict", &Options::numPredict));
//   }
//
//   struct Request {
//       std::string model;                      // required
//       std::optional<std::string> baseUrl;     // optional: missing or null -> none
//       Role role{};                            // enumeration
//       std::vector<std::string> layers;        // defaulted: missing -> ["global"]
//       bool stream = false;                    // defaulted: missing -> false
//       std::optional<Options> options;         // nested record, optional
//       uint64_t size = 0;                      // plain integer keys read by width
//   };
//   constexpr auto json_record(json::tag<Request>) {
//       return json::record<Request>("Request",
//           json::required("model", &Request::model),
//           json::optional("baseUrl", &Request::baseUrl),
//           json::required("role", &Request::role),
//           json::defaulted("layers", &Request::layers, [] { return std::vector<std::string>{"global"}; }),
//           json::defaulted("stream", &Request::stream),   // default: value-initialised
//           json::optional("options", &Request::options),
//           json::required("size", &Request::size));
//   }
//   }  // namespace ormalux::records
//
//   // Reading: from a command argument (a JSON value) or from JSON text.
//   Result<Request> a = json::from_value<Request>(args_value);  // "missing field `model`"
//   Result<Request> b = json::from_text<Request>(file_text);    // "... at line 3 column 9"
//   // Writing, keys in declared order, every key (none as null):
//   std::string line = json::write_compact(*a);   // {"model":"m","baseUrl":null,...}
//   std::string file = json::write_indented(*a);  // two spaces per level, no final LF
//   json::Value v = json::to_value(*a);           // keys byte-sorted once written
//
// The hooks json_record / json_enum / json_union are found by argument-
// dependent lookup, so declare them beside the type, in its namespace.
//
// Field kinds, which also fix the positional (array) form:
//   required(key, &T::m)          missing -> "missing field `key`"; array
//                                 element needed
//   optional(key, &T::m)          m is std::optional; missing or null -> none;
//                                 array element needed (null = none)
//   defaulted(key, &T::m[, fn])   missing -> fn() (or T::m's value-initialised
//                                 form); null only if m is std::optional;
//                                 a missing array element takes the default
//   .omit_none()                  on an optional key: the writers leave the
//                                 key out when it holds none
//   required<json::Usize>(...)    another codec for the key ("usize" words)
// Value types: bool, std::string, uint8_t/16/32/64, int32_t/int64_t, float
// (f32), double (f64), unsigned __int128 (digit run in text), json::Value (any
// JSON value), std::optional<X>, std::vector<X>, std::map<std::string, X>,
// records, enumerations, internally tagged unions.
//
// Internally tagged union: a std::variant of records, one per case, in word
// order; a case without keys is a record with no fields.
//   using Check = std::variant<Match, NotLoaded>;
//   constexpr auto json_union(json::tag<Check>) {
//       return json::internally_tagged<Check>("LoadedModelCheck", "kind", "match", "not_loaded");
//   }
// Written as {"kind":"match", <Match's keys>}; read (where a record has a
// reader) from the object taken in whole, tag anywhere, or from an array
// whose first element is the word. An adjacently tagged union whose cases all
// carry one kind of content is a record of an enumeration and that content.
//
// A key needing a reader or writer of its own gets a codec: a struct with
//   template <class S> static bool read(S& src, M& out);   // see sources.h
//   template <class W> static void write(W& w, const M& v); // see writer.h
// passed as required<MyCodec>(...), or specialise json::Codec<M>.
// ---------------------------------------------------------------------------
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "records/json/sources.h"
#include "records/json/value_writer.h"
#include "records/json/writer.h"
#include "util/result.h"

namespace ormalux::json {

template <class T>
struct tag {};

template <class T, class = void>
struct Codec;

template <class T>
concept HasRecord = requires {
    json_record(tag<T>{});
};
template <class T>
concept HasEnum = requires {
    json_enum(tag<T>{});
};
template <class T>
concept HasUnion = requires {
    json_union(tag<T>{});
};

// ---- scalars ----------------------------------------------------------------

template <>
struct Codec<bool> {
    template <class S>
    static bool read(S& src, bool& out) {
        Scalar s;
        if (!src.scalar(s)) return false;
        if (s.kind != Scalar::Kind::Bool) return src.type_error(s, "a boolean");
        out = s.b;
        return true;
    }
    template <class W>
    static void write(W& w, bool v) {
        w.boolean(v);
    }
};

template <>
struct Codec<std::string> {
    template <class S>
    static bool read(S& src, std::string& out) {
        Scalar s;
        if (!src.scalar(s)) return false;
        if (s.kind != Scalar::Kind::String) return src.type_error(s, "a string");
        out.assign(s.s);
        return true;
    }
    template <class W>
    static void write(W& w, const std::string& v) {
        w.string(v);
    }
};

// Integers: any JSON integer within the width; a float never fits.
template <class I, const char* Word>
struct IntCodec {
    template <class S>
    static bool read(S& src, I& out) {
        Scalar s;
        if (!src.scalar(s)) return false;
        if (s.kind == Scalar::Kind::U64) {
            if (s.u > static_cast<uint64_t>(std::numeric_limits<I>::max())) return src.value_error(s, Word);
            out = static_cast<I>(s.u);
            return true;
        }
        if (s.kind == Scalar::Kind::I64) {
            if constexpr (std::is_signed_v<I>) {
                if (s.i >= static_cast<int64_t>(std::numeric_limits<I>::min())) {
                    out = static_cast<I>(s.i);
                    return true;
                }
            }
            return src.value_error(s, Word);
        }
        return src.type_error(s, Word);
    }
    template <class W>
    static void write(W& w, I v) {
        if constexpr (std::is_signed_v<I>)
            w.i64(v);
        else
            w.u64(v);
    }
};

namespace words_ {
inline constexpr char u8[] = "u8", u16[] = "u16", u32[] = "u32", u64[] = "u64", usize[] = "usize", i32[] = "i32",
                      i64[] = "i64", u128[] = "u128";
}
template <>
struct Codec<uint8_t> : IntCodec<uint8_t, words_::u8> {};
template <>
struct Codec<uint16_t> : IntCodec<uint16_t, words_::u16> {};
template <>
struct Codec<uint32_t> : IntCodec<uint32_t, words_::u32> {};
template <>
struct Codec<uint64_t> : IntCodec<uint64_t, words_::u64> {};
template <>
struct Codec<int32_t> : IntCodec<int32_t, words_::i32> {};
template <>
struct Codec<int64_t> : IntCodec<int64_t, words_::i64> {};
// The platform-width unsigned integer (same C++ type as uint64_t here).
struct Usize : IntCodec<uint64_t, words_::usize> {};

// Numbers of a float width: any JSON number, converted to the nearest value.
template <class F, const char* Word>
struct FloatCodec {
    template <class S>
    static bool read(S& src, F& out) {
        Scalar s;
        if (!src.scalar(s)) return false;
        switch (s.kind) {
            case Scalar::Kind::U64:
                out = static_cast<F>(s.u);
                return true;
            case Scalar::Kind::I64:
                out = static_cast<F>(s.i);
                return true;
            case Scalar::Kind::F64:
                out = static_cast<F>(s.f);
                return true;
            default:
                return src.type_error(s, Word);
        }
    }
    template <class W>
    static void write(W& w, F v) {
        if constexpr (std::is_same_v<F, float>)
            w.f32(v);
        else
            w.f64(v);
    }
};
namespace words_ {
inline constexpr char f32[] = "f32", f64[] = "f64";
}
template <>
struct Codec<float> : FloatCodec<float, words_::f32> {};
template <>
struct Codec<double> : FloatCodec<double, words_::f64> {};

// Unsigned 128-bit: in text a run of digits read directly (so beyond 64 bits
// too); from a JSON value any unsigned integer.
template <>
struct Codec<unsigned __int128> {
    static bool read(TextSource& src, unsigned __int128& out);
    template <class Node>
    static bool read(TreeSource<Node>& src, unsigned __int128& out) {
        Scalar s;
        src.scalar(s);
        if (s.kind == Scalar::Kind::U64) {
            out = s.u;
            return true;
        }
        if (s.kind == Scalar::Kind::I64) return src.value_error(s, words_::u128);
        return src.type_error(s, words_::u128);
    }
    template <class W>
    static void write(W& w, unsigned __int128 v) {
        w.u128(v);
    }
};

// Any JSON value, unchanged.
template <>
struct Codec<Value> {
    template <class S>
    static bool read(S& src, Value& out) {
        return src.any(out);
    }
    template <class W>
    static void write(W& w, const Value& v) {
        write_value(w, v);
    }
};

// ---- containers -------------------------------------------------------------

template <class X>
struct Codec<std::optional<X>> {
    template <class S>
    static bool read(S& src, std::optional<X>& out) {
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
        return src.members(
            [&](std::string_view k) {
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

// ---- enumerations -----------------------------------------------------------

template <class... W>
constexpr auto words(W... w) {
    return std::array<std::string_view, sizeof...(W)>{std::string_view(w)...};
}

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
    template <class S, size_t N>
    static bool pick(S& src, const std::array<std::string_view, N>& list, std::string_view word, E& out) {
        int i = word_index(list, word);
        if (i < 0) return src.fail(unknown_variant(word, list));
        out = static_cast<E>(i);
        return true;
    }
};

// ---- records ----------------------------------------------------------------

enum class Presence : uint8_t { Required, Optional, Defaulted };

struct ValueInit {
    template <class M>
    constexpr M make() const {
        return M{};
    }
};

template <class T, class M, class C, class D>
struct Field {
    std::string_view name;
    M T::*member;
    Presence presence;
    D make_default{};
    bool omit = false;

    // The writers leave the key out when it holds none.
    constexpr Field omit_none() const {
        static_assert(
            requires(const M& m) { m.has_value(); }, "omit_none() needs a std::optional key");
        Field f = *this;
        f.omit = true;
        return f;
    }
    void set_default(T& out) const {
        if constexpr (std::is_same_v<D, ValueInit>)
            out.*member = M{};
        else
            out.*member = make_default();
    }
};

template <class C, class M>
using CodecFor = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;

template <class C = void, class T, class M>
constexpr auto required(std::string_view name, M T::*member) {
    return Field<T, M, CodecFor<C, M>, ValueInit>{name, member, Presence::Required};
}
template <class C = void, class T, class M>
constexpr auto optional(std::string_view name, M T::*member) {
    return Field<T, M, CodecFor<C, M>, ValueInit>{name, member, Presence::Optional};
}
template <class C = void, class T, class M, class D = ValueInit>
constexpr auto defaulted(std::string_view name, M T::*member, D make_default = {}) {
    return Field<T, M, CodecFor<C, M>, D>{name, member, Presence::Defaulted, make_default};
}

template <class T, class... F>
struct RecordDef {
    static constexpr size_t size = sizeof...(F);
    std::string_view name;
    std::tuple<F...> fields;

    int index_of(std::string_view key) const { return index_of(key, std::index_sequence_for<F...>{}); }
    template <class S>
    bool read_field(size_t i, S& src, T& out) const {
        return read_field(i, src, out, std::index_sequence_for<F...>{});
    }
    template <class Fn>
    void each(Fn&& fn) const {
        std::apply([&](const auto&... f) { (fn(f), ...); }, fields);
    }

private:
    template <size_t... I>
    int index_of(std::string_view key, std::index_sequence<I...>) const {
        int found = -1;
        (void)((std::get<I>(fields).name == key ? (found = static_cast<int>(I), true) : false) || ...);
        return found;
    }
    template <class S, size_t... I>
    bool read_field(size_t i, S& src, T& out, std::index_sequence<I...>) const {
        bool ok = false;
        (void)((i == I ? (ok = read_one(std::get<I>(fields), src, out), true) : false) || ...);
        return ok;
    }
    template <class Fd, class S>
    static bool read_one(const Fd& f, S& src, T& out) {
        using C = decltype(codec_of(f));
        return C::read(src, out.*f.member);
    }
    template <class T2, class M, class C, class D>
    static C codec_of(const Field<T2, M, C, D>&);
};

template <class T, class... F>
constexpr RecordDef<T, F...> record(std::string_view name, F... fields) {
    return {name, std::tuple<F...>(fields...)};
}

template <class T, class M, class C, class D>
C codec_type(const Field<T, M, C, D>&);

// Writes the record's keys in declared order (inside an object already begun).
template <class W, class T, class... F>
void write_fields(W& w, const T& v, const RecordDef<T, F...>& def) {
    def.each([&](const auto& f) {
        if constexpr (requires { (v.*f.member).has_value(); })
            if (f.omit && !(v.*f.member).has_value()) return;
        w.key(f.name);
        decltype(codec_type(f))::write(w, v.*f.member);
    });
}

// Object form: keys in the source's order, then missing keys settled in
// declared order.
template <class S, class T, class... F>
bool read_object_form(S& src, T& out, const RecordDef<T, F...>& def) {
    std::array<bool, sizeof...(F)> seen{};
    bool ok = src.members(
        [&](std::string_view key) {
            int i = def.index_of(key);
            if (i < 0) return -1;
            if (seen[static_cast<size_t>(i)]) {
                src.fail(duplicate_field(key));
                return -2;
            }
            seen[static_cast<size_t>(i)] = true;
            return i;
        },
        [&](int i, auto& value) { return def.read_field(static_cast<size_t>(i), value, out); });
    if (!ok) return false;
    size_t i = 0;
    bool settled = true;
    def.each([&](const auto& f) {
        if (settled && !seen[i]) {
            if (f.presence == Presence::Required)
                settled = src.fail(missing_field(f.name));
            else if (f.presence == Presence::Defaulted)
                f.set_default(out);
        }
        ++i;
    });
    return settled;
}

// Positional form: one element per key in declared order; `prefix` names the
// record in the length error ("struct <Name>" or "struct variant U::<Name>").
template <class S, class T, class... F>
bool read_positional(S& src, T& out, const RecordDef<T, F...>& def, std::string_view prefix) {
    size_t count;
    if (!src.elements(
            sizeof...(F), [&](size_t i, auto& item) { return def.read_field(i, item, out); }, count))
        return false;
    size_t i = 0;
    bool settled = true;
    def.each([&](const auto& f) {
        if (settled && i >= count) {
            if (f.presence == Presence::Defaulted)
                f.set_default(out);
            else
                settled = src.fail(invalid_length(i, with_elements(prefix, sizeof...(F))));
        }
        ++i;
    });
    return settled;
}

template <HasRecord T>
struct Codec<T> {
    template <class S>
    static bool read(S& src, T& out) {
        const auto def = json_record(tag<T>{});
        switch (src.shape()) {
            case Shape::Object:
                return read_object_form(src, out, def);
            case Shape::Array:
                return read_positional(src, out, def, "struct " + std::string(def.name));
            case Shape::Other:
                break;
        }
        return shape_error(src, "struct " + std::string(def.name));
    }
    template <class W>
    static void write(W& w, const T& v) {
        w.begin_object();
        write_fields(w, v, json_record(tag<T>{}));
        w.end_object();
    }
};

// ---- internally tagged unions -------------------------------------------------

template <class V, size_t N>
struct UnionDef {
    std::string_view name;
    std::string_view tag_key;
    std::array<std::string_view, N> words;
};

template <class V, class... W>
constexpr UnionDef<V, sizeof...(W)> internally_tagged(std::string_view name, std::string_view tag_key, W... w) {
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
        A& alt = out.template emplace<I>();
        if (src.shape() == Shape::Object) return read_object_form(src, alt, def);
        std::string prefix = "struct variant " + std::string(json_union(tag<V>{}).name) + "::" + std::string(def.name);
        TreeSource<Node> rest = src.without_first();
        return read_positional(rest, alt, def, prefix);
    }
};

// ---- entry points -------------------------------------------------------------

// Reads a record (or any codec type) from a JSON value; errors carry no
// position.
template <class T>
Result<T> from_value(const Value& v) {
    std::string error;
    TreeSource<Value> src(v, error);
    T out{};
    if (!Codec<T>::read(src, out)) return err(std::move(error));
    return out;
}

// Reads one document of JSON text; errors read "<message> at line L column C".
template <class T>
Result<T> from_text(std::string_view text) {
    Lexer lx(text);
    TextSource src(lx);
    T out{};
    if (!Codec<T>::read(src, out) || (lx.peek() != -1 && !lx.fail_peek(Syntax::TrailingCharacters)))
        return err(lx.error_text());
    return out;
}

template <class T>
void append_compact(std::string& out, const T& v) {
    CompactWriter w(std::move(out));
    Codec<T>::write(w, v);
    out = w.take();
}

template <class T>
std::string write_compact(const T& v) {
    CompactWriter w;
    Codec<T>::write(w, v);
    return w.take();
}

template <class T>
std::string write_indented(const T& v) {
    IndentedWriter w;
    Codec<T>::write(w, v);
    return w.take();
}

// The record as a JSON value (its keys then sort by bytes).
template <class T>
Value to_value(const T& v) {
    ValueWriter w;
    Codec<T>::write(w, v);
    return w.take();
}

}  // namespace ormalux::json
