#pragma once
// Custom persona records: the persona the page sends and the core keeps as
// "<id>.json", its three prompts, and the answers of the persona commands.
#include <string>
#include <vector>

#include "records/json/record.h"
#include "util/result.h"

namespace ormalux::records {

struct PersonaPromptsFile {
    std::string answerer;
    std::string planner;
    std::string revoicer;
    bool operator==(const PersonaPromptsFile&) const = default;
};

struct CustomPersonaFile {
    std::string id;
    std::string display_name;
    std::string icon;
    std::string color_accent;
    std::string description;
    std::string short_descriptor;
    PersonaPromptsFile prompts;
    bool operator==(const CustomPersonaFile&) const = default;
};

struct PersonaListEntry {
    std::string path;
    std::string raw;
};

constexpr auto json_record(json::tag<PersonaPromptsFile>) {
    using P = PersonaPromptsFile;
    return json::record<P>("PersonaPromptsFile", json::required("answerer", &P::answerer),
                           json::required("planner", &P::planner), json::required("revoicer", &P::revoicer));
}
constexpr auto json_record(json::tag<CustomPersonaFile>) {
    using C = CustomPersonaFile;
    return json::record<C>(
        "CustomPersonaFile", json::required("id", &C::id), json::required("displayName", &C::display_name),
        json::required("icon", &C::icon), json::required("colorAccent", &C::color_accent),
        json::defaulted("description", &C::description), json::defaulted("shortDescriptor", &C::short_descriptor),
        json::required("prompts", &C::prompts));
}
struct PersonaWriteResult {
    std::string path;
};
constexpr auto json_record(json::tag<PersonaWriteResult>) {
    return json::record<PersonaWriteResult>("PersonaWriteResult", json::required("path", &PersonaWriteResult::path));
}
constexpr auto json_record(json::tag<PersonaListEntry>) {
    using E = PersonaListEntry;
    return json::record<E>("PersonaListEntry", json::required("path", &E::path), json::required("raw", &E::raw));
}

// The `persona` argument is an object or a 7-element array; the persona file
// is written with json::write_indented (all seven keys, no line feed at the
// end), the answers with json::write_compact.

}  // namespace ormalux::records
