#pragma once
// Taking a command's arguments from the page's argument object, before any
// work: every failure is already the command's rejection text.
//
//   ORMA_ASSIGN_OR_RETURN(auto request, json::arg<StartInferenceRequest>(args, "start_inference_stream", "request"));
//   // "invalid args `request` for command `start_inference_stream`: missing field `model`"
//   auto limit = json::optional_arg<uint32_t>(args, "audit_vault_read_tail", "limit");
//   // missing or null -> std::nullopt
#include <optional>
#include <string>
#include <string_view>

#include "records/json/record.h"
#include "records/json/value.h"
#include "util/result.h"

namespace ormalux::json {

// "invalid args `<key>` for command `<command>`: <error>".
std::string invalid_args(std::string_view command, std::string_view key, std::string_view error);
// "command <command> missing required key <key>".
std::string missing_required_key(std::string_view command, std::string_view key);
// For an argument declared without a key.
std::string unnamed_argument(std::string_view command);

// The argument under `key` (exact match), read by T's value reader. An
// argument object that is not an object holds no key.
template <class T>
Result<T> arg(const Value& args, std::string_view command, std::string_view key) {
    const Value* v = args.find(key);
    if (!v) return err(invalid_args(command, key, missing_required_key(command, key)));
    auto r = from_value<T>(*v);
    if (!r) return err(invalid_args(command, key, r.error()));
    return r;
}

// As arg(), but a missing key or null gives no value.
template <class T>
Result<std::optional<T>> optional_arg(const Value& args, std::string_view command, std::string_view key) {
    const Value* v = args.find(key);
    if (!v || v->is_null()) return std::optional<T>();
    auto r = from_value<T>(*v);
    if (!r) return err(invalid_args(command, key, r.error()));
    return std::optional<T>(std::move(r).value());
}

}  // namespace ormalux::json
