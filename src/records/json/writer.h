#pragma once
// The two text layouts. Both writers take the same calls, so one writing
// routine per record serves both:
//   begin_object(); key("a"); u64(1); key("b"); begin_array(); item(); null();
//   end_array(); end_object();
// key() and item() come before each member or element.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/scalar_text.h"
#include "records/json/value.h"

namespace ormalux::json {

// The buffer and the scalars, which both layouts write alike.
class ScalarWriter {
public:
    std::string& out() { return out_; }
    std::string take() { return std::move(out_); }

    void null() { out_ += "null"; }
    void boolean(bool b) { out_ += b ? "true" : "false"; }
    void u64(uint64_t v) { append_u64(out_, v); }
    void i64(int64_t v) { append_i64(out_, v); }
    void u128(unsigned __int128 v) { append_u128(out_, v); }
    void f64(double v) { append_f64(out_, v); }
    void f32(float v) { append_f32(out_, v); }
    void string(std::string_view s) { append_quoted(out_, s); }

protected:
    explicit ScalarWriter(std::string out) : out_(std::move(out)) {}
    std::string out_;
};

// No whitespace at all.
class CompactWriter : public ScalarWriter {
public:
    // Appends to `out`.
    explicit CompactWriter(std::string out = {}) : ScalarWriter(std::move(out)) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    void key(std::string_view k) {
        item();
        append_quoted(out_, k);
        out_ += ':';
    }
    void item() {
        if (!first_) out_ += ',';
        first_ = false;
    }

private:
    void open(char c) {
        out_ += c;
        first_ = true;
    }
    void close(char c) {
        out_ += c;
        first_ = false;
    }
    bool first_ = true;
};

// Two spaces per level, "key": value, no line feed after the document.
class IndentedWriter : public ScalarWriter {
public:
    IndentedWriter() : ScalarWriter({}) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    void key(std::string_view k) {
        item();
        append_quoted(out_, k);
        out_ += ": ";
    }
    void item() {
        out_ += first_ ? "\n" : ",\n";
        out_.append(2 * depth_, ' ');
        first_ = false;
    }

private:
    void open(char c) {
        out_ += c;
        ++depth_;
        first_ = true;
    }
    void close(char c) {
        --depth_;
        if (!first_) {
            out_ += '\n';
            out_.append(2 * depth_, ' ');
        }
        out_ += c;
        first_ = false;
    }
    size_t depth_ = 0;
    bool first_ = true;
};

// The order in which a value's object keys are written. Bytes: byte order,
// so that equal values give equal text. Given: the keys of an object read from
// text in that text's order, then the keys set in code in byte order; for a
// value that passes on a caller's objects as the caller wrote them.
enum class KeyOrder { Bytes, Given };

template <KeyOrder O, class W>
void write_members(W& w, const Object& o);

// The heap bytes of a member's key and of its value when that is a text.
inline void prefetch_texts(const Object::value_type& m) {
    __builtin_prefetch(m.first.data());
    if (m.second.is_string()) __builtin_prefetch(m.second.as_string().data());
}

// Writes a value with either writer.
template <KeyOrder O = KeyOrder::Bytes, class W>
void write_value(W& w, const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null:
            w.null();
            return;
        case Value::Kind::Bool:
            w.boolean(v.as_bool());
            return;
        case Value::Kind::U64:
            w.u64(v.as_u64());
            return;
        case Value::Kind::I64:
            w.i64(v.as_i64());
            return;
        case Value::Kind::F64:
            w.f64(v.as_f64());
            return;
        case Value::Kind::String:
            w.string(v.as_string());
            return;
        case Value::Kind::Array:
            w.begin_array();
            for (const Value& e : v.as_array()) {
                w.item();
                write_value<O>(w, e);
            }
            w.end_array();
            return;
        case Value::Kind::Object:
            w.begin_object();
            write_members<O>(w, v.as_object());
            w.end_object();
            return;
    }
}

template <KeyOrder O, class W>
void write_members(W& w, const Object& o) {
    if constexpr (O == KeyOrder::Bytes) {
        // The members lie in one block, but a long key or text is on the
        // heap: the next member's are asked for early, so that their cache
        // misses overlap the writing of this one.
        for (auto it = o.begin(), end = o.end(); it != end; ++it) {
            if (it + 1 != end) prefetch_texts(it[1]);
            w.key(it->first);
            write_value<O>(w, it->second);
        }
    } else {
        std::vector<const Object::value_type*> members;
        members.reserve(o.size());
        for (const auto& m : o) members.push_back(&m);
        std::stable_sort(members.begin(), members.end(),
                         [](const auto* a, const auto* b) { return a->first.place() < b->first.place(); });
        for (const auto* m : members) {
            w.key(m->first);
            write_value<O>(w, m->second);
        }
    }
}

inline std::string write_compact(const Value& v, KeyOrder order = KeyOrder::Bytes) {
    CompactWriter w;
    if (order == KeyOrder::Given)
        write_value<KeyOrder::Given>(w, v);
    else
        write_value(w, v);
    return w.take();
}

inline std::string write_indented(const Value& v) {
    IndentedWriter w;
    write_value(w, v);
    return w.take();
}

}  // namespace ormalux::json
