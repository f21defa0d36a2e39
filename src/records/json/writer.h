#pragma once
// The two text layouts. Both writers take the same calls, so one writing
// routine per record serves both:
//   begin_object(); key("a"); u64(1); key("b"); begin_array(); item(); null();
//   end_array(); end_object();
// key() and item() come before each member or element.
#include <cstdint>
#include <string>
#include <string_view>

#include "records/json/text.h"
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

// Writes a value (objects in their byte order) with either writer.
template <class W>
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
                write_value(w, e);
            }
            w.end_array();
            return;
        case Value::Kind::Object:
            w.begin_object();
            for (const auto& [k, e] : v.as_object()) {
                w.key(k);
                write_value(w, e);
            }
            w.end_object();
            return;
    }
}

inline std::string write_compact(const Value& v) {
    CompactWriter w;
    write_value(w, v);
    return w.take();
}

inline std::string write_indented(const Value& v) {
    IndentedWriter w;
    write_value(w, v);
    return w.take();
}

}  // namespace ormalux::json
