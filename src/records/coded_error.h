#pragma once
// An error of one family of codes and its message, as the page reads it:
// {"code":"<word>","msg":"<text>"}, code first. A family's `cancelled` code is
// written alone, {"code":"cancelled"}: a cancel has nothing more to say. A
// family whose code written alone is another one names it with
// `json_alone_code(json::tag<Code>)`, one without either writes every message.
// A default-made error has the family's `unknown` code, or its first.
//
//   enum class PullErrorCode { network, cancelled };
//   constexpr auto json_enum(json::tag<PullErrorCode>) { return json::words("network", "cancelled"); }
//   using PullError = CodedError<PullErrorCode>;
//   json::write_compact(PullError{PullErrorCode::network, "reset"});   // {"code":"network","msg":"reset"}
//   json::to_value(e)                                                   // the same, as a value
#include <string>

#include "records/json/record.h"

namespace ormalux {

// Whether `code` is written without its message.
template <class Code>
constexpr bool written_alone(Code code) {
    if constexpr (requires { json_alone_code(json::tag<Code>{}); })
        return code == json_alone_code(json::tag<Code>{});
    else if constexpr (requires { Code::cancelled; })
        return code == Code::cancelled;
    else
        return false;
}

template <json::HasEnum Code>
struct CodedError {
    static constexpr Code kDefault = [] {
        if constexpr (requires { Code::unknown; })
            return Code::unknown;
        else
            return Code{};
    }();
    Code code = kDefault;
    std::string msg;  // not written for the family's code written alone
    bool operator==(const CodedError&) const = default;
};

}  // namespace ormalux

namespace ormalux::json {

template <class Code>
struct Codec<CodedError<Code>> {
    template <class W>
    static void write(W& w, const CodedError<Code>& e) {
        w.begin_object();
        w.key("code");
        Codec<Code>::write(w, e.code);
        if (!written_alone(e.code)) {
            w.key("msg");
            w.string(e.msg);
        }
        w.end_object();
    }
};

}  // namespace ormalux::json
