/*
 * Lays the string members of a JSON object over a set of endpoint addresses, finding the field for
 * each key in a table of member pointers; the first bad entry ends the call with an error.
 */
#include "app/endpoints.h"

#include <utility>

#include "records/json/parse.h"

namespace ormalux {

namespace {

using Field = std::string Endpoints::*;

// A field of Endpoints without a row here cannot be overridden: its key fails as unknown.
constexpr std::pair<std::string_view, Field> kFields[] = {
    {"runtime", &Endpoints::runtime},
    {"anthropic_root", &Endpoints::anthropic_root},
    {"deepseek_root", &Endpoints::deepseek_root},
    {"kimi_root", &Endpoints::kimi_root},
    {"brave_root", &Endpoints::brave_root},
    {"tavily_root", &Endpoints::tavily_root},
    {"hub_root", &Endpoints::hub_root},
    {"update_endpoint", &Endpoints::update_endpoint},
};

}  // namespace

Result<Endpoints> endpoints_with_overrides(Endpoints base, std::string_view json_text) {
    auto parsed = json::parse(json_text);
    ORMA_TRY_WITH(parsed, "not JSON: ");
    if (!parsed->is_object()) return err("not a JSON object");
    for (const auto& [key, value] : parsed->as_object()) {
        Field field = nullptr;
        for (const auto& [name, f] : kFields) {
            if (name == key) field = f;
        }
        if (!field) return err("unknown key `" + key + "`");
        if (!value.is_string()) return err("the value of `" + key + "` is not a string");
        // `base` is this function's own copy, so an error on a later key drops the replacements
        // already made.
        base.*field = value.as_string();
    }
    return base;
}

}  // namespace ormalux
