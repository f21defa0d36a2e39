#pragma once
// The answer for what an engine call gave back: its error as the error text
// (or, for an error record, as that record's JSON value, keys byte-sorted as
// every rejection value reaches the page), or its value: null for a status, a
// text as a JSON string, a record (or list of records) as its compact JSON in
// declared key order.
//
//   return bridge::answer(sessions_load(ctx.app(), id, scope));
//
// A value that cannot fail is answered the same way, as its compact JSON.
#include <string>
#include <type_traits>

#include "bridge/dispatcher.h"
#include "records/json/record.h"
#include "util/result.h"

namespace ormalux::bridge {

template <class T, class E>
Answer answer(const Result<T, E>& r) {
    if (!r) {
        if constexpr (std::is_same_v<E, std::string>)
            return err(r.error());
        else
            return Err<json::Value>{json::to_value(r.error())};
    }
    if constexpr (std::is_same_v<T, Unit>)
        return nullptr;
    else if constexpr (std::is_same_v<T, std::string>)
        return *r;
    else
        return JsonText{json::write_compact(*r)};
}

template <class T>
Answer answer(const T& value) {
    return JsonText{json::write_compact(value)};
}

}  // namespace ormalux::bridge
