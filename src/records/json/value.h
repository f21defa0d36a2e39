#pragma once
// The in-memory JSON value: objects hold each key once with keys in byte
// order, and each key read from text also knows its place in that text;
// numbers are u64, i64 or f64 as the text reader classifies them.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <numeric>
#include <span>
#include <stdexcept>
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

// An object's members in one block, sorted by the keys' bytes (unsigned, as
// std::string compares them). A writer walks them in memory order and a
// lookup halves one block, where a tree of nodes costs a cache miss per key
// on a large document. The price is a vector's: adding or removing a member
// moves the members after it, so a reference to a member lasts only until
// the object next gains or loses one.
class Object {
public:
    using value_type = std::pair<Key, Value>;
    using Members = std::vector<value_type>;
    using iterator = Members::iterator;
    using const_iterator = Members::const_iterator;

    Object() = default;
    // Of a repeated key the first member stays, as in a map.
    Object(std::initializer_list<value_type> members);

    // Members in the order a text gave them, each key's place its index
    // there, moved out of `members`; of a repeated key the first place stays
    // and the last value wins.
    static Object from_text_order(std::span<value_type> members);

    bool empty() const;
    size_t size() const;
    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;

    iterator find(std::string_view key);
    const_iterator find(std::string_view key) const;
    bool contains(std::string_view key) const;

    // The member's value, a null one added if the key is new.
    Value& operator[](std::string_view key);
    // The member's value; std::out_of_range if there is none, as from a map.
    Value& at(std::string_view key);
    const Value& at(std::string_view key) const;
    // Adds the member, or only sets its value if the key is there.
    std::pair<iterator, bool> insert_or_assign(Key key, Value value);
    // Adds the member if the key is new; true if it did.
    std::pair<iterator, bool> emplace(Key key, Value value);
    // How many members went (0 or 1).
    size_t erase(std::string_view key);

    bool operator==(const Object& o) const;

private:
    // The first member whose key is not below `key`.
    const_iterator lower_bound(std::string_view key) const;
    iterator lower_bound(std::string_view key);
    // Whether `it`, a lower bound, holds `key`.
    bool holds(const_iterator it, std::string_view key) const;

    Members members_;
};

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

// Object's members, here where Value is complete.
inline bool Object::empty() const { return members_.empty(); }
inline size_t Object::size() const { return members_.size(); }
inline Object::iterator Object::begin() { return members_.begin(); }
inline Object::iterator Object::end() { return members_.end(); }
inline Object::const_iterator Object::begin() const { return members_.begin(); }
inline Object::const_iterator Object::end() const { return members_.end(); }

inline Object::Object(std::initializer_list<value_type> members) {
    members_.reserve(members.size());
    for (const value_type& m : members) emplace(m.first, m.second);
}

inline Object Object::from_text_order(std::span<value_type> members) {
    Object o;
    o.members_.reserve(members.size());
    const auto below = [](const value_type& a, const value_type& b) { return a.first < b.first; };
    // A text written in byte order (our own writers' usual order) is taken as it is.
    if (std::adjacent_find(members.begin(), members.end(), std::not_fn(below)) == members.end()) {
        std::move(members.begin(), members.end(), std::back_inserter(o.members_));
        return o;
    }
    // Sorting indices moves each member once, where sorting the members
    // themselves would move them over and over. Equal keys stay in text order.
    constexpr size_t kSmall = 32;
    uint32_t small[kSmall];
    std::vector<uint32_t> large(members.size() > kSmall ? members.size() : 0);
    const std::span<uint32_t> order(large.empty() ? small : large.data(), members.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const int c = members[a].first.compare(members[b].first);
        return c < 0 || (c == 0 && a < b);
    });
    for (const uint32_t i : order) {
        if (!o.members_.empty() && o.members_.back().first == members[i].first)
            o.members_.back().second = std::move(members[i].second);
        else
            o.members_.push_back(std::move(members[i]));
    }
    return o;
}

inline Object::const_iterator Object::lower_bound(std::string_view key) const {
    return std::lower_bound(begin(), end(), key,
                            [](const value_type& m, std::string_view k) { return std::string_view(m.first) < k; });
}

inline Object::iterator Object::lower_bound(std::string_view key) {
    return members_.begin() + (std::as_const(*this).lower_bound(key) - members_.cbegin());
}

inline bool Object::holds(const_iterator it, std::string_view key) const { return it != end() && it->first == key; }

inline Object::iterator Object::find(std::string_view key) {
    const iterator it = lower_bound(key);
    return holds(it, key) ? it : end();
}

inline Object::const_iterator Object::find(std::string_view key) const {
    const const_iterator it = lower_bound(key);
    return holds(it, key) ? it : end();
}

inline bool Object::contains(std::string_view key) const { return find(key) != end(); }

inline Value& Object::operator[](std::string_view key) {
    const iterator it = lower_bound(key);
    if (holds(it, key)) return it->second;
    return members_.emplace(it, Key(std::string(key)), Value())->second;
}

inline Value& Object::at(std::string_view key) { return const_cast<Value&>(std::as_const(*this).at(key)); }

inline const Value& Object::at(std::string_view key) const {
    const const_iterator it = find(key);
    if (it == end()) throw std::out_of_range("json::Object::at");
    return it->second;
}

inline std::pair<Object::iterator, bool> Object::insert_or_assign(Key key, Value value) {
    const iterator it = lower_bound(key);
    if (holds(it, key)) {
        it->second = std::move(value);
        return {it, false};
    }
    return {members_.emplace(it, std::move(key), std::move(value)), true};
}

inline std::pair<Object::iterator, bool> Object::emplace(Key key, Value value) {
    const iterator it = lower_bound(key);
    if (holds(it, key)) return {it, false};
    return {members_.emplace(it, std::move(key), std::move(value)), true};
}

inline size_t Object::erase(std::string_view key) {
    const iterator it = find(key);
    if (it == end()) return 0;
    members_.erase(it);
    return 1;
}

inline bool Object::operator==(const Object& o) const { return members_ == o.members_; }

}  // namespace ormalux::json
