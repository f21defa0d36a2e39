#pragma once
// Registers a command whose arguments are named page arguments of known
// types, so a family's handler is the engine call alone: the arguments are
// read in the order of `keys` as the types `Args` (the first one missing or
// of the wrong type is the answer, in the record reader's words), then `op`
// gets the context and the values and gives the answer.
//
//   bridge::add_typed<std::string, std::string>(d, "sessions_load", {"id", "scope"},
//       [](bridge::CommandContext& ctx, auto& id, auto& scope) {
//           return bridge::answer(sessions_load(ctx.app(), id, scope));   // bridge/answer.h
//       });
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "bridge/dispatcher.h"
#include "records/json/args.h"

namespace ormalux::bridge {

template <class... Args, class Op>
void add_typed(Dispatcher& d, std::string_view name, std::array<std::string_view, sizeof...(Args)> keys, Op op) {
    d.add(name, [keys, op](const json::Value& args, CommandContext& ctx) -> Answer {
        return [&]<size_t... I>(std::index_sequence<I...>)->Answer {
            std::tuple<std::optional<Args>...> values;
            std::string error;
            // A command without arguments folds no read.
            [[maybe_unused]] auto read = [&](auto& slot, std::string_view key) {
                using T = typename std::remove_reference_t<decltype(slot)>::value_type;
                auto value = json::arg<T>(args, ctx.command(), key);
                if (!value) {
                    error = value.take_error();
                    return false;
                }
                slot = std::move(*value);
                return true;
            };
            if (!(read(std::get<I>(values), keys[I]) && ...)) return err(std::move(error));
            return op(ctx, *std::get<I>(values)...);
        }
        (std::index_sequence_for<Args...>{});
    });
}

}  // namespace ormalux::bridge
