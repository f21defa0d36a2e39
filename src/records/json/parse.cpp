#include "records/json/parse.h"

#include "records/json/lexer.h"

namespace ormalux::json {
namespace {

Value number_value(const Number& n) {
    switch (n.kind) {
    case Number::Kind::U64: return Value(n.u);
    case Number::Kind::I64: return Value(n.i);
    case Number::Kind::F64: break;
    }
    return Value(n.f);
}

// One value at the lexer; with Build it is stored in *out, else only checked.
template <bool Build>
bool read_value(Lexer& lx, Value* out, std::string& scratch) {
    int c = lx.peek();
    switch (c) {
    case -1: return lx.fail_peek(Syntax::EofValue);
    case 'n':
        lx.bump();
        if (!lx.ident("ull")) return false;
        if constexpr (Build) *out = Value();
        return true;
    case 't':
        lx.bump();
        if (!lx.ident("rue")) return false;
        if constexpr (Build) *out = Value(true);
        return true;
    case 'f':
        lx.bump();
        if (!lx.ident("alse")) return false;
        if constexpr (Build) *out = Value(false);
        return true;
    case '"': {
        lx.bump();
        std::string_view s;
        if (!lx.string(s, scratch)) return false;
        if constexpr (Build) *out = Value(std::string(s));
        return true;
    }
    case '[': {
        if (!lx.open()) return false;
        Array items;
        c = lx.peek();
        if (c != ']') {
            for (;;) {
                if (c == -1) return lx.fail_peek(Syntax::EofList);
                if constexpr (Build) {
                    items.emplace_back();
                    if (!read_value<true>(lx, &items.back(), scratch)) return false;
                } else if (!read_value<false>(lx, nullptr, scratch)) {
                    return false;
                }
                c = lx.peek();
                if (c == ',') {
                    lx.bump();
                    c = lx.peek();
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
        if constexpr (Build) *out = Value(std::move(items));
        return true;
    }
    case '{': {
        if (!lx.open()) return false;
        Object members;
        c = lx.peek();
        if (c == -1) return lx.fail_peek(Syntax::EofObject);
        if (c != '}') {
            for (;;) {
                if (c != '"') return lx.fail_peek(Syntax::KeyMustBeString);
                lx.bump();
                std::string_view key;
                if (!lx.string(key, scratch)) return false;
                c = lx.peek();
                if (c != ':') return lx.fail_peek(c == -1 ? Syntax::EofObject : Syntax::ExpectedColon);
                lx.bump();
                if constexpr (Build) {
                    Value v;
                    if (!read_value<true>(lx, &v, scratch)) return false;
                    auto [it, fresh] = members.try_emplace(std::string(key));
                    it->second = std::move(v);
                } else {
                    if (!read_value<false>(lx, nullptr, scratch)) return false;
                }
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
        lx.bump();
        lx.close();
        if constexpr (Build) *out = Value(std::move(members));
        return true;
    }
    default:
        if (c == '-' || (c >= '0' && c <= '9')) {
            Number n;
            if (!lx.number(n)) return false;
            if constexpr (Build) *out = number_value(n);
            return true;
        }
        return lx.fail_peek(Syntax::ExpectedValue);
    }
}

}  // namespace

bool Lexer::skip_value() {
    std::string scratch;
    return read_value<false>(*this, nullptr, scratch);
}

Result<Value> parse(std::string_view text) {
    Lexer lx(text);
    std::string scratch;
    Value v;
    if (!read_value<true>(lx, &v, scratch)) return err(lx.error_text());
    if (lx.peek() != -1) {
        lx.fail_peek(Syntax::TrailingCharacters);
        return err(lx.error_text());
    }
    return v;
}

}  // namespace ormalux::json
