/*
 * Converts single JSON values to and from C++ types through Codec specializations. Apart from
 * Value and 128-bit text, a read asks the source for a Scalar, checks its kind, and either stores
 * the value or reports type_error for a wrong kind or value_error for an integer out of range, so
 * the same code serves text and tree sources. Integer and float widths share IntCodec and
 * FloatCodec, which get the type's word for messages. The tag type and the concepts let other
 * types attach a Codec by declaring a function.
 */
#pragma once
// The codec hook every JSON-mapped type goes through, and its scalar cases:
// booleans, strings, integers by width, floats, 128-bit digit runs and any
// JSON value unchanged. Included through records/json/record.h.
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include "records/json/sources.h"
#include "records/json/writer.h"

namespace ormalux::json {

// Empty carrier for T: json_record(tag<T>{}) is found in T's own namespace by argument-dependent
// lookup, without building a T.
template <class T>
struct tag {};

// Left undefined, so a type with no matching specialization fails to compile when it is read or
// written.
template <class T, class = void>
struct Codec;

// json_record has to be declared before T is first tested, since the answer must not change later
// in the program.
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
        // Copies the text, since the view may point into the source's scratch buffer, which later
        // strings reuse.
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
            // The limit is cast to uint64_t so that signed widths get no mixed-sign comparison:
            // for u8, 255 passes and 300 is a value error.
            if (s.u > static_cast<uint64_t>(std::numeric_limits<I>::max())) return src.value_error(s, Word);
            out = static_cast<I>(s.u);
            return true;
        }
        if (s.kind == Scalar::Kind::I64) {
            // Unsigned widths take no I64 value and fall through to the value error; for i32,
            // -2147483648 passes and -2147483649 does not.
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
// Named arrays, because a string literal cannot be a const char* template argument.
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
                // Large integers may round: 9007199254740993 becomes 9007199254740992 as a double.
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
        // The width matters for the shortest text: 0.1f is 0.1 as a float but 0.10000000149011612
        // once widened to double.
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
    // Text has its own overload because Scalar carries at most 64 bits of an integer.
    static bool read(TextSource& src, unsigned __int128& out);
    template <class Node>
    static bool read(TreeSource<Node>& src, unsigned __int128& out) {
        Scalar s;
        // The result can be ignored: a tree source's scalar() does not fail.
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

}  // namespace ormalux::json
