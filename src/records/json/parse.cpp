/*
 * Turns JSON text into a Value or a Content, or checks it and stores nothing, with one recursive
 * routine compiled for each target. read_tree looks at the next byte and either stores a scalar
 * through an overloaded setter or hands over to read_array or read_object, which call it again for
 * what they contain. The read functions return false on failure, and the message stays in the
 * Lexer for the outermost caller. Scratch is shared by the whole read, so a string view from the
 * lexer must be used before the next string is read.
 */
#include "records/json/parse.h"

#include <tuple>

#include "records/json/content.h"
#include "records/json/lexer.h"
#include "records/json/tree_text.h"

namespace ormalux::json {
namespace {

// How the one syntax routine below stores what it reads: into a Value, into
// a Content, or nowhere (Skip).
struct Skip {};

void set_null(Value& v) { v = Value(); }
void set_bool(Value& v, bool b) { v = Value(b); }
void set_string(Value& v, std::string_view s) { v = Value(std::string(s)); }
void set_number(Value& v, const Number& n) {
    switch (n.kind) {
        case Number::Kind::U64:
            v = Value(n.u);
            return;
        case Number::Kind::I64:
            v = Value(n.i);
            return;
        case Number::Kind::F64:
            v = Value(n.f);
            return;
    }
}
Value& start_array(Value& v) {
    v = Value(Array{});
    return v;
}
// The reference holds only until the next item is appended, so read_array fills each item in full
// before it asks for another.
Value& push_item(Value& arr) { return arr.as_array().emplace_back(); }
// What one read reuses from value to value: the text of a string with
// escapes, and for each depth of objects a buffer that gathers an object's
// members in text order. They are sorted once at its closing brace, rather
// than each put in its sorted place as it comes, and the buffer's room is
// kept for the next object at that depth.
struct Scratch {
    std::string text;
    std::vector<Object::Members> members;
    size_t depth = 0;
};

// A deeper object's buffer, once added, moves the buffers into new places but
// not their members, so an object holds its buffer's index and the reader a
// member it is filling by reference.
struct ObjectBuild {
    Value& target;
    Scratch& scratch;
    size_t depth;
    Object::Members& members() { return scratch.members[depth]; }
};
// For {"a":{"b":1},"c":{}} the outer object takes buffer 0, and both inner ones take buffer 1, one
// after the other.
ObjectBuild start_object(Value& v, Scratch& s) {
    // Room for the members of most objects, taken once per depth.
    constexpr size_t kRoom = 16;
    if (s.members.size() == s.depth) s.members.emplace_back().reserve(kRoom);
    s.members[s.depth].clear();
    // The object keeps the old depth as its index, and the raised count sends objects inside it to
    // the next buffer.
    return {v, s, s.depth++};
}
Value& member(ObjectBuild& obj, std::string_view key) {
    Object::Members& members = obj.members();
    // The key carries its position in the text: {"b":1,"a":2} yields places 0 and 1, which still
    // tell the order after sorting.
    const auto place = static_cast<uint32_t>(members.size());
    return members.emplace_back(std::piecewise_construct, std::forward_as_tuple(key, place), std::forward_as_tuple())
        .second;
}
void end_object(ObjectBuild& obj) {
    obj.target = Value(Object::from_text_order(obj.members()));
    --obj.scratch.depth;
}

void set_null(Content& c) { c.kind = Content::Kind::Null; }
void set_bool(Content& c, bool b) {
    c.kind = Content::Kind::Bool;
    c.b = b;
}
void set_string(Content& c, std::string_view s) {
    c.kind = Content::Kind::String;
    c.s = s;
}
void set_number(Content& c, const Number& n) {
    switch (n.kind) {
        case Number::Kind::U64:
            c.kind = Content::Kind::U64;
            c.u = n.u;
            return;
        case Number::Kind::I64:
            c.kind = Content::Kind::I64;
            c.i = n.i;
            return;
        case Number::Kind::F64:
            c.kind = Content::Kind::F64;
            c.f = n.f;
            return;
    }
}
Content& start_array(Content& c) {
    c.kind = Content::Kind::Array;
    return c;
}
Content& push_item(Content& c) { return c.items.emplace_back(); }
Content& start_object(Content& c, Scratch&) {
    c.kind = Content::Kind::Object;
    return c;
}
void end_object(Content&) {}
Content& member(Content& c, std::string_view key) {
    ContentMember& m = c.members.emplace_back();
    m.first = key;
    return m.second;
}

void set_null(Skip&) {}
void set_bool(Skip&, bool) {}
void set_string(Skip&, std::string_view) {}
void set_number(Skip&, const Number&) {}
Skip& start_array(Skip& s) { return s; }
Skip& push_item(Skip& s) { return s; }
Skip& start_object(Skip& s, Scratch&) { return s; }
void end_object(Skip&) {}
Skip& member(Skip& s, std::string_view) { return s; }

template <class Tree>
bool read_tree(Lexer& lx, Tree& out, Scratch& scratch);

// At '[' (not yet consumed): the items, then the closing bracket.
template <class Tree>
bool read_array(Lexer& lx, Tree& out, Scratch& scratch) {
    // Depth is counted before the bracket is consumed: 127 levels open and the 128th fails with
    // RecursionLimit, which also bounds the recursion of these functions.
    if (!lx.open()) return false;
    Tree& arr = start_array(out);
    int c = lx.peek();
    if (c != ']') {
        for (;;) {
            // Only the first pass can meet the end here, as the check after a comma catches the
            // later ones: "[" gives EofList, "[1," gives EofValue.
            if (c == -1) return lx.fail_peek(Syntax::EofList);
            if (!read_tree(lx, push_item(arr), scratch)) return false;
            c = lx.peek();
            if (c == ',') {
                lx.bump();
                c = lx.peek();
                // Without this check the loop would hand the bracket to read_tree, which would
                // report ExpectedValue for "[1,]".
                if (c == ']') return lx.fail_peek(Syntax::TrailingComma);
                if (c == -1) return lx.fail_peek(Syntax::EofValue);
                continue;
            }
            if (c == ']') break;
            if (c == -1) return lx.fail_peek(Syntax::EofList);
            return lx.fail_peek(Syntax::ExpectedListCommaOrEnd);
        }
    }
    lx.bump();
    lx.close();
    return true;
}

// At '{' (not yet consumed): the members, then the closing brace.
template <class Tree>
bool read_object(Lexer& lx, Tree& out, Scratch& scratch) {
    if (!lx.open()) return false;
    // ObjectBuild comes back by value, Content and Skip by reference, and decltype(auto) keeps
    // that difference. Plain auto would copy the Content, and the members would be added to the
    // copy.
    decltype(auto) obj = start_object(out, scratch);
    int c = lx.peek();
    if (c == -1) return lx.fail_peek(Syntax::EofObject);
    if (c != '}') {
        for (;;) {
            if (c != '"') return lx.fail_peek(Syntax::KeyMustBeString);
            lx.bump();
            std::string_view key;
            if (!lx.string(key, scratch.text)) return false;
            c = lx.peek();
            if (c != ':') return lx.fail_peek(c == -1 ? Syntax::EofObject : Syntax::ExpectedColon);
            lx.bump();
            // member() stores the key before read_tree starts. The order matters because the key
            // may point into scratch.text, which a string inside the value can overwrite.
            if (!read_tree(lx, member(obj, key), scratch)) return false;
            c = lx.peek();
            if (c == ',') {
                lx.bump();
                c = lx.peek();
                if (c == '}') return lx.fail_peek(Syntax::TrailingComma);
                if (c == -1) return lx.fail_peek(Syntax::EofValue);
                continue;
            }
            if (c == '}') break;
            if (c == -1) return lx.fail_peek(Syntax::EofObject);
            return lx.fail_peek(Syntax::ExpectedObjectCommaOrEnd);
        }
    }
    end_object(obj);
    lx.bump();
    lx.close();
    return true;
}

// A scalar reaches the target only after its token was read in whole, while an array grows in
// place, so a failure can leave a partly filled array in out.
template <class Tree>
bool read_tree(Lexer& lx, Tree& out, Scratch& scratch) {
    int c = lx.peek();
    switch (c) {
        case -1:
            return lx.fail_peek(Syntax::EofValue);
        case 'n':
            lx.bump();
            if (!lx.ident("ull")) return false;
            set_null(out);
            return true;
        case 't':
            lx.bump();
            if (!lx.ident("rue")) return false;
            set_bool(out, true);
            return true;
        case 'f':
            lx.bump();
            if (!lx.ident("alse")) return false;
            set_bool(out, false);
            return true;
        case '"': {
            lx.bump();
            std::string_view s;
            if (!lx.string(s, scratch.text)) return false;
            set_string(out, s);
            return true;
        }
        case '[':
            return read_array(lx, out, scratch);
        case '{':
            return read_object(lx, out, scratch);
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                // Unlike the quote and the first letter of a literal, the first byte is not
                // consumed here, since number() starts at the '-' or digit.
                Number n;
                if (!lx.number(n)) return false;
                set_number(out, n);
                return true;
            }
            return lx.fail_peek(Syntax::ExpectedValue);
    }
}

}  // namespace

// Runs on this same lexer, so the brackets already open around the value count toward the depth
// limit.
bool Lexer::skip_value() {
    Skip s;
    Scratch scratch;
    return read_tree(*this, s, scratch);
}

bool read_value_text(Lexer& lx, Value& out) {
    Scratch scratch;
    return read_tree(lx, out, scratch);
}

bool read_content_text(Lexer& lx, Content& out) {
    Scratch scratch;
    return read_tree(lx, out, scratch);
}

Result<Value> parse(std::string_view text) {
    Lexer lx(text);
    Value v;
    // fail_peek returns false in every case, so its negation lets the condition record the error
    // and take the error branch at once. For "1 2" the value 1 is read, then peek finds the 2 and
    // TrailingCharacters is set at index 3.
    if (!read_value_text(lx, v) || (lx.peek() != -1 && !lx.fail_peek(Syntax::TrailingCharacters)))
        return err(lx.error_text());
    return v;
}

Value Content::to_value() const {
    switch (kind) {
        case Kind::Null:
            return Value();
        case Kind::Bool:
            return Value(b);
        case Kind::U64:
            return Value(u);
        case Kind::I64:
            return Value(i);
        case Kind::F64:
            return Value(f);
        case Kind::String:
            return Value(s);
        case Kind::Array: {
            Array a;
            a.reserve(items.size());
            for (const Content& c : items) a.push_back(c.to_value());
            return Value(std::move(a));
        }
        case Kind::Object: {
            Object::Members o;
            o.reserve(members.size());
            // o.size() is taken before the append, so places count from 0 in text order, as in
            // member(). Repeated keys are still separate entries at this point.
            for (const auto& [k, c] : members) o.emplace_back(Key(k, static_cast<uint32_t>(o.size())), c.to_value());
            return Value(Object::from_text_order(o));
        }
    }
    return Value();
}

}  // namespace ormalux::json
