#include "records/persona.h"

#include "records/json/writer.h"

namespace ormalux::records {

std::string persona_to_json(const CustomPersonaFile& p) {
    json::IndentedWriter w;
    w.begin_object();
    w.key("id"), w.string(p.id);
    w.key("displayName"), w.string(p.display_name);
    w.key("icon"), w.string(p.icon);
    w.key("colorAccent"), w.string(p.color_accent);
    w.key("description"), w.string(p.description);
    w.key("shortDescriptor"), w.string(p.short_descriptor);
    w.key("prompts");
    w.begin_object();
    w.key("answerer"), w.string(p.prompts.answerer);
    w.key("planner"), w.string(p.prompts.planner);
    w.key("revoicer"), w.string(p.prompts.revoicer);
    w.end_object();
    w.end_object();
    return w.take();
}

std::string persona_write_result_json(const std::string& path) {
    json::CompactWriter w;
    w.begin_object();
    w.key("path"), w.string(path);
    w.end_object();
    return w.take();
}

std::string persona_list_json(const std::vector<PersonaListEntry>& entries) {
    json::CompactWriter w;
    w.begin_array();
    for (const auto& e : entries) {
        w.item();
        w.begin_object();
        w.key("path"), w.string(e.path);
        w.key("raw"), w.string(e.raw);
        w.end_object();
    }
    w.end_array();
    return w.take();
}

}  // namespace ormalux::records
