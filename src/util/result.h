#pragma once
// A value or an error: the return shape of every fallible function.
#include <string>
#include <utility>
#include <variant>

namespace ormalux {

template <class E>
struct Err {
    E error;
};
template <class E>
Err(E) -> Err<E>;
inline Err<std::string> err(std::string message) { return {std::move(message)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
public:
    Result(const T& value) : v_(std::in_place_index<0>, value) {}
    Result(T&& value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class F>
    Result(Err<F> e) : v_(std::in_place_index<1>, std::move(e.error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    const E& error() const { return std::get<1>(v_); }
    E&& take_error() { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

struct Unit {
    bool operator==(const Unit&) const = default;
};

// A result without a value: success or an error.
template <class E = std::string>
using Status = Result<Unit, E>;
inline Status<> ok_status() { return Unit{}; }

}  // namespace ormalux

// Error propagation that reads as the function's steps. They return
// `Err{error}` from the enclosing function, which converts to its own Result,
// Status or bridge Answer with the same error type; ORMA_TRY_WITH puts the
// step's context in front of an error text, as "<context><error>".
//
//   ORMA_TRY(write_file_atomic(path, text));            // a Status or Result
//   ORMA_ASSIGN_OR_RETURN(auto rows, read_rows(path));   // a Result's value
//   ORMA_TRY_WITH(write_file_atomic(path, text), "save " + path.string() + ": ");
//   ORMA_TRY_WITH(rows, "rows: ");                       // a Result read before
#define ORMA_TRY(expr)                                                               \
    do {                                                                             \
        auto&& orma_try_result_ = (expr);                                            \
        if (!orma_try_result_) return ::ormalux::Err{orma_try_result_.take_error()}; \
    } while (false)

namespace ormalux::detail {
// The words of an error for ORMA_TRY_WITH: a text as it is, a system call's
// error (`sys::Error`) by its `text`, a coded error by its `text()`, an
// outside service's error (HTTP, the secret store) by its `message`.
template <class E>
std::string error_words(const E& e) {
    if constexpr (requires { e.text(); })
        return std::string(e.text());
    else if constexpr (requires { e.text; })
        return e.text;
    else if constexpr (requires { e.message; })
        return e.message;
    else
        return std::string(e);
}
}  // namespace ormalux::detail

// The context is made only for an error.
#define ORMA_TRY_WITH(expr, context)                                                                     \
    do {                                                                                                 \
        auto&& orma_try_result_ = (expr);                                                                \
        if (!orma_try_result_)                                                                           \
            return ::ormalux::Err{(context) + ::ormalux::detail::error_words(orma_try_result_.error())}; \
    } while (false)

#define ORMA_ASSIGN_OR_RETURN(lhs, expr) ORMA_ASSIGN_OR_RETURN_IMPL_(ORMA_CONCAT_(orma_result_, __LINE__), lhs, expr)
#define ORMA_CONCAT_INNER_(a, b) a##b
#define ORMA_CONCAT_(a, b) ORMA_CONCAT_INNER_(a, b)
#define ORMA_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr)    \
    auto&& tmp = (expr);                               \
    if (!tmp) return ::ormalux::Err{tmp.take_error()}; \
    lhs = std::move(tmp).value()
