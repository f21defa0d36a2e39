#pragma once
// The places a record is read from. Codecs are written once against this
// small interface, and each source keeps its own rules:
//   TextSource            JSON text, streaming; keys in text order; errors
//                         carry line and column.
//   TreeSource<Value>     a JSON value (command arguments); keys in byte order.
//   TreeSource<Content>   a document taken in whole (tagged replies); keys in
//                         text order, repeats kept; errors carry no position.
//
// Interface (S is a source):
//   Shape S::shape()                      object, array or other, not consumed
//   bool  S::scalar(Scalar&)              reads a scalar; for an array or
//                                          object only reports its kind
//   bool  S::is_null() / S::take_null()   null test / consume it
//   bool  S::members(match, read)         object form: match(key) gives the
//                                          field index, -1 to skip, -2 failed;
//                                          read(index, S&) reads its value
//   bool  S::elements(max, read, count)   array: read(i, S&) per element,
//                                          at most max of them
//   bool  S::any(Value&)                  the whole value
//   bool  S::type_error(got, expected) / value_error(got, expected) / fail(msg)
// Every bool is false after a failure; the first failure is kept.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/json/content.h"
#include "records/json/lexer.h"
#include "records/json/record_errors.h"
#include "records/json/tree_text.h"
#include "records/json/value.h"

namespace ormalux::json {

enum class Shape { Object, Array, Other };

class TextSource {
public:
    explicit TextSource(Lexer& lx) : lx_(lx) {}
    Lexer& lexer() { return lx_; }

    Shape shape() {
        int c = lx_.peek();
        return c == '{' ? Shape::Object : c == '[' ? Shape::Array : Shape::Other;
    }
    bool is_null() { return lx_.peek() == 'n'; }
    bool take_null() {
        lx_.bump();
        return lx_.ident("ull");
    }

    bool scalar(Scalar& out) {
        int c = lx_.peek();
        switch (c) {
            case -1:
                return lx_.fail_peek(Syntax::EofValue);
            case 'n':
                out.kind = Scalar::Kind::Null;
                return take_null();
            case 't':
                lx_.bump();
                out.kind = Scalar::Kind::Bool;
                out.b = true;
                return lx_.ident("rue");
            case 'f':
                lx_.bump();
                out.kind = Scalar::Kind::Bool;
                out.b = false;
                return lx_.ident("alse");
            case '"':
                lx_.bump();
                out.kind = Scalar::Kind::String;
                return lx_.string(out.s, scratch_);
            case '[':
                out.kind = Scalar::Kind::Array;
                return true;
            case '{':
                out.kind = Scalar::Kind::Object;
                return true;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    Number n;
                    if (!lx_.number(n)) return false;
                    switch (n.kind) {
                        case Number::Kind::U64:
                            out.kind = Scalar::Kind::U64;
                            out.u = n.u;
                            break;
                        case Number::Kind::I64:
                            out.kind = Scalar::Kind::I64;
                            out.i = n.i;
                            break;
                        case Number::Kind::F64:
                            out.kind = Scalar::Kind::F64;
                            out.f = n.f;
                            break;
                    }
                    return true;
                }
                return lx_.fail_peek(Syntax::ExpectedValue);
        }
    }

    // A scalar's error stands at its last byte, an array's or object's at
    // its opening bracket (which is not consumed).
    bool type_error(const Scalar& got, std::string_view expected) {
        return lx_.fail_at(invalid_type(got, expected), where(got));
    }
    bool value_error(const Scalar& got, std::string_view expected) {
        return lx_.fail_at(invalid_value(got, expected), where(got));
    }
    // At the last byte read.
    bool fail(std::string message) { return lx_.fail_at(std::move(message), lx_.offset()); }

    template <class Match, class Read>
    bool members(Match&& match, Read&& read) {
        if (!lx_.open()) return false;
        int c = lx_.peek();
        if (c == -1) return lx_.fail_peek(Syntax::EofObject);
        if (c != '}') {
            for (;;) {
                if (c != '"') return lx_.fail_peek(Syntax::KeyMustBeString);
                lx_.bump();
                std::string_view key;
                if (!lx_.string(key, scratch_)) return false;
                int index = match(key);
                if (index == -2) return false;
                c = lx_.peek();
                if (c != ':') return lx_.fail_peek(c == -1 ? Syntax::EofObject : Syntax::ExpectedColon);
                lx_.bump();
                if (index < 0 ? !lx_.skip_value() : !read(index, *this)) return false;
                c = lx_.peek();
                if (c == ',') {
                    lx_.bump();
                    c = lx_.peek();
                    if (c == '}') return lx_.fail_peek(Syntax::TrailingComma);
                    if (c == -1) return lx_.fail_peek(Syntax::EofValue);
                    continue;
                }
                if (c == '}') break;
                if (c == -1) return lx_.fail_peek(Syntax::EofObject);
                return lx_.fail_peek(Syntax::ExpectedObjectCommaOrEnd);
            }
        }
        lx_.bump();
        lx_.close();
        return true;
    }

    // Surplus elements beyond max fail with "trailing characters" at the
    // first of them.
    template <class Read>
    bool elements(size_t max, Read&& read, size_t& count) {
        count = 0;
        if (!lx_.open()) return false;
        int c = lx_.peek();
        if (c != ']') {
            for (;;) {
                if (c == -1) return lx_.fail_peek(Syntax::EofList);
                if (count == max) return lx_.fail_peek(Syntax::TrailingCharacters);
                if (!read(count, *this)) return false;
                ++count;
                c = lx_.peek();
                if (c == ',') {
                    lx_.bump();
                    c = lx_.peek();
                    if (c == ']') return lx_.fail_peek(Syntax::TrailingComma);
                    if (c == -1) return lx_.fail_peek(Syntax::EofValue);
                    continue;
                }
                if (c == ']') break;
                if (c == -1) return lx_.fail_peek(Syntax::EofList);
                return lx_.fail_peek(Syntax::ExpectedListCommaOrEnd);
            }
        }
        lx_.bump();
        lx_.close();
        return true;
    }

    bool any(Value& out) { return read_value_text(lx_, out); }

private:
    size_t where(const Scalar& got) const {
        bool container = got.kind == Scalar::Kind::Array || got.kind == Scalar::Kind::Object;
        return container ? lx_.peek_index() : lx_.offset();
    }

    Lexer& lx_;
    std::string scratch_;
};

// Node access for the tree sources.
inline Scalar scalar_of(const Value& v) {
    Scalar s;
    s.kind = static_cast<Scalar::Kind>(v.kind());
    switch (v.kind()) {
        case Value::Kind::Bool:
            s.b = v.as_bool();
            break;
        case Value::Kind::U64:
            s.u = v.as_u64();
            break;
        case Value::Kind::I64:
            s.i = v.as_i64();
            break;
        case Value::Kind::F64:
            s.f = v.as_f64();
            break;
        case Value::Kind::String:
            s.s = v.as_string();
            break;
        default:
            break;
    }
    return s;
}
inline Scalar scalar_of(const Content& c) {
    Scalar s;
    s.kind = static_cast<Scalar::Kind>(c.kind);
    s.b = c.b;
    s.u = c.u;
    s.i = c.i;
    s.f = c.f;
    s.s = c.s;
    return s;
}
inline const Array& items_of(const Value& v) { return v.as_array(); }
inline const std::vector<Content>& items_of(const Content& c) { return c.items; }
inline const Object& members_of(const Value& v) { return v.as_object(); }
inline const std::vector<ContentMember>& members_of(const Content& c) { return c.members; }
inline Value::Kind kind_of(const Value& v) { return v.kind(); }
inline Value::Kind kind_of(const Content& c) { return c.kind; }
inline Value value_of(const Value& v) { return v; }
inline Value value_of(const Content& c) { return c.to_value(); }

template <class Node>
class TreeSource {
public:
    // `first` skips leading elements of an array node (a union's case word).
    TreeSource(const Node& node, std::string& error, size_t first = 0) : node_(&node), error_(&error), first_(first) {}

    Shape shape() const {
        Value::Kind k = kind_of(*node_);
        return k == Value::Kind::Object ? Shape::Object : k == Value::Kind::Array ? Shape::Array : Shape::Other;
    }
    bool is_null() const { return kind_of(*node_) == Value::Kind::Null; }
    bool take_null() { return true; }
    bool scalar(Scalar& out) {
        out = scalar_of(*node_);
        return true;
    }
    bool type_error(const Scalar& got, std::string_view expected) { return fail(invalid_type(got, expected)); }
    bool value_error(const Scalar& got, std::string_view expected) { return fail(invalid_value(got, expected)); }
    bool fail(std::string message) {
        if (error_->empty()) *error_ = std::move(message);
        return false;
    }

    template <class Match, class Read>
    bool members(Match&& match, Read&& read) {
        for (const auto& [key, value] : members_of(*node_)) {
            int index = match(std::string_view(key));
            if (index == -2) return false;
            if (index < 0) continue;
            TreeSource child(value, *error_);
            if (!read(index, child)) return false;
        }
        return true;
    }

    // Surplus elements beyond max fail after the first max were read: for a
    // JSON value "invalid length <total>, expected fewer elements in array",
    // for taken-in content "invalid length <total>, expected <max> elements
    // in sequence".
    template <class Read>
    bool elements(size_t max, Read&& read, size_t& count) {
        const auto& items = items_of(*node_);
        size_t total = items.size() - first_;
        count = total < max ? total : max;
        for (size_t i = 0; i < count; ++i) {
            TreeSource child(items[first_ + i], *error_);
            if (!read(i, child)) return false;
        }
        if (total <= max) return true;
        if constexpr (std::is_same_v<Node, Content>)
            return fail(invalid_length(total, elements_in_sequence(max)));
        else
            return fail(invalid_length(total, "fewer elements in array"));
    }

    bool any(Value& out) {
        out = value_of(*node_);
        return true;
    }

    const Node& node() const { return *node_; }
    // The same array without its first element.
    TreeSource without_first() const { return TreeSource(*node_, *error_, first_ + 1); }

private:
    const Node* node_;
    std::string* error_;
    size_t first_;
};

}  // namespace ormalux::json
