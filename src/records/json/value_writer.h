#pragma once
// The third writer: builds a JSON value instead of text, through the same
// calls as CompactWriter and IndentedWriter.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/value.h"

namespace ormalux::json {

class ValueWriter {
public:
    Value take() { return std::move(root_); }

    void null() { put(Value()); }
    void boolean(bool b) { put(Value(b)); }
    void u64(uint64_t v) { put(Value(v)); }
    void i64(int64_t v) { put(Value(v)); }
    // Beyond 64 bits the value model holds only a float.
    void u128(unsigned __int128 v) {
        put(v <= UINT64_MAX ? Value(static_cast<uint64_t>(v)) : Value(static_cast<double>(v)));
    }
    void f64(double v) { put(Value(v)); }
    void f32(float v) { put(Value(static_cast<double>(v))); }
    void string(std::string_view s) { put(Value(s)); }

    void begin_object() { stack_.push_back(&put(Value(Object{}))); }
    void end_object() { stack_.pop_back(); }
    void begin_array() { stack_.push_back(&put(Value(Array{}))); }
    void end_array() { stack_.pop_back(); }
    void key(std::string_view k) { key_.assign(k); }
    void item() {}

private:
    Value& put(Value v) {
        if (stack_.empty()) return root_ = std::move(v);
        Value& top = *stack_.back();
        if (top.is_array()) return top.as_array().emplace_back(std::move(v));
        return top.as_object().insert_or_assign(key_, std::move(v)).first->second;
    }

    Value root_;
    std::vector<Value*> stack_;
    std::string key_;
};

}  // namespace ormalux::json
