#pragma once
// An error of one family of codes and its message, as the page reads it:
// {"code":"<word>","msg":"<text>"}, code first. A family's `cancelled` code is
// written alone, {"code":"cancelled"}: a cancel has nothing more to say.
//
//   enum class PullErrorCode { network, cancelled };
//   constexpr auto json_enum(json::tag<PullErrorCode>) { return json::words("network", "cancelled"); }
//   using PullError = CodedError<PullErrorCode>;
//   json::write_compact(PullError{PullErrorCode::network, "reset"});   // {"code":"network","msg":"reset"}
//   json::to_value(e)                                                   // the same, as a value
#include <string>

#include "records/json/record.h"

namespace ormalux {

template <json::HasEnum Code>
struct CodedError {
    Code code = Code::unknown;
    std::string msg;  // not written for `cancelled`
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
        if (e.code != Code::cancelled) {
            w.key("msg");
            w.string(e.msg);
        }
        w.end_object();
    }
};

}  // namespace ormalux::json
