/*
 * Reads personas from parsed JSON and writes them indented for their file, the command answers
 * compact.
 */
#include "records/persona.h"

namespace ormalux::records {

Result<CustomPersonaFile> custom_persona_from_json(const json::Value& v) {
    return json::from_value<CustomPersonaFile>(v);
}

std::string persona_to_json(const CustomPersonaFile& persona) { return json::write_indented(persona); }

// Wrapping the path makes the answer an object with a "path" key.
std::string persona_write_result_json(const std::string& path) { return json::write_compact(PersonaWriteResult{path}); }

std::string persona_list_json(const std::vector<PersonaListEntry>& entries) { return json::write_compact(entries); }

}  // namespace ormalux::records
