/*
 * Turns a struct's list of named members into JSON reading and writing. required, optional and
 * defaulted each build a Field, record packs them into a RecordDef, and a type's json_record hands
 * that to Codec<T>. Reading picks the object or array form by the value's shape; both pass values
 * through RecordDef::read_field to the member's codec, then settle the keys that had none. Writing
 * goes through write_fields, which the union codec also calls inside its own object. Field order
 * is both the output order and the position in the array form.
 */
#pragma once
// A record's field table (json_record): the field kinds, and reading the
// object and positional forms and writing the keys in declared order.
// Included through records/json/record.h.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "records/json/container_codecs.h"

namespace ormalux::json {

// Decides what a missing key does: Required fails, Defaulted calls set_default, and Optional
// leaves the member as it was in the object form but fails in the positional form.
enum class Presence : uint8_t { Required, Optional, Defaulted };

struct ValueInit {
    template <class M>
    constexpr M make() const {
        return M{};
    }
};

// The codec C exists only in the type; read_one and write_fields recover it through decltype.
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
        // Changes a copy, so the result has to be used, as in record(name, optional(key,
        // member).omit_none()).
        Field f = *this;
        f.omit = true;
        return f;
    }
    void set_default(T& out) const {
        // ValueInit has no call operator, so it is caught here before make_default() would be
        // compiled.
        if constexpr (std::is_same_v<D, ValueInit>)
            out.*member = M{};
        else
            out.*member = make_default();
    }
};

// void stands for the member type's own codec; naming another reads the same type by different
// rules, as Usize does for uint64_t.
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
        // Stops at the first equal name; -1 for an unknown key is also what members() takes as
        // skip.
        int found = -1;
        (void)((std::get<I>(fields).name == key ? (found = static_cast<int>(I), true) : false) || ...);
        return found;
    }
    template <class S, size_t... I>
    bool read_field(size_t i, S& src, T& out, std::index_sequence<I...>) const {
        // Turns the run-time index into a compile-time one: for i = 2 the fold tests 0, 1, 2 and
        // stops. An index past the last field returns false without an error message.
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

// Has no body because it is used only inside decltype; it repeats codec_of, which is private to
// RecordDef.
template <class T, class M, class C, class D>
C codec_type(const Field<T, M, C, D>&);

// Writes the record's keys in declared order (inside an object already begun).
template <class W, class T, class... F>
void write_fields(W& w, const T& v, const RecordDef<T, F...>& def) {
    def.each([&](const auto& f) {
        // Members without has_value() drop this test at compile time; for the others the return
        // leaves just the lambda, so the next key is still written.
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
            // Returning -2 after fail stops members() at the second occurrence, before its value
            // is read.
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
    // each() cannot stop early, so settled keeps later keys untouched after a failure. With a
    // required, b defaulted, c required and only b given, a is reported and c is not.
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
        // With keys a, b, c and two elements, count is 2 and just c is settled: it takes its
        // default, or fails with length 2 when required or optional.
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

}  // namespace ormalux::json
