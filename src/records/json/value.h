#pragma once
// The in-memory JSON value: objects hold each key once with keys in byte
// order, and each key read from text also knows its place in that text;
// numbers are u64, i64 or f64 as the text reader classifies them.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ormalux::json {

class Value;

// An object's key and its place among the object's keys in the text the
// object was read from; a key set in code has no place. Lookups, equality and
// the byte order ignore the place: only a writer asked for the given order
// follows it, where a value passes on a caller's objects as they came.
class Key : public std::string {
public:
    static constexpr uint32_t kNoPlace = UINT32_MAX;

    // Implicit, so that an object takes o["k"] and o[text] as a map of texts would.
    Key(const char* s) : std::string(s) {}
    Key(std::string s) : std::string(std::move(s)) {}
    Key(std::string_view s, uint32_t place) : std::string(s), place_(place) {}

    uint32_t place() const { return place_; }

private:
    uint32_t place_ = kNoPlace;
};

using Array = std::vector<Value>;
using Object = std::map<Key, Value, std::less<>>;  // std::string compares bytes unsigned

struct Null {
    bool operator==(const Null&) const = default;
};

class Value {
public:
    enum class Kind { Null, Bool, U64, I64, F64, String, Array, Object };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : Value(static_cast<int64_t>(i)) {}
    Value(int64_t i) {
        if (i >= 0)
            v_ = static_cast<uint64_t>(i);
        else
            v_ = i;
    }
    Value(uint64_t u) : v_(u) {}
    Value(unsigned u) : v_(static_cast<uint64_t>(u)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Object o) : v_(std::move(o)) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_number() const { return kind() == Kind::U64 || kind() == Kind::I64 || kind() == Kind::F64; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }

    bool as_bool() const { return std::get<bool>(v_); }
    uint64_t as_u64() const { return std::get<uint64_t>(v_); }
    int64_t as_i64() const { return std::get<int64_t>(v_); }
    double as_f64() const { return std::get<double>(v_); }
    const std::string& as_string() const { return std::get<std::string>(v_); }
    std::string& as_string() { return std::get<std::string>(v_); }
    const Array& as_array() const { return std::get<Array>(v_); }
    Array& as_array() { return std::get<Array>(v_); }
    const Object& as_object() const { return std::get<Object>(v_); }
    Object& as_object() { return std::get<Object>(v_); }

    // Object member or nullptr (also when this is not an object).
    const Value* find(std::string_view key) const {
        if (!is_object()) return nullptr;
        auto it = as_object().find(key);
        return it == as_object().end() ? nullptr : &it->second;
    }

    bool operator==(const Value&) const = default;

private:
    std::variant<Null, bool, uint64_t, int64_t, double, std::string, Array, Object> v_;
};

}  // namespace ormalux::json
