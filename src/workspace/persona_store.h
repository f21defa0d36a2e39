#pragma once
// Custom personas as files in the personas folder ("<id>.json", written
// indented), and the page's overrides of the built-in personas kept verbatim
// in "builtin-overrides.json".
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "records/persona.h"
#include "util/result.h"

namespace ormalux::workspace {

// The text that stands for a missing overrides file.
inline constexpr std::string_view kDefaultOverrides = R"({"version":1,"overrides":{}})";

Result<std::string> personas_init_dir(const AppHandle& app);
// Every ".json" file of the folder in folder order; a missing folder lists nothing.
Result<std::vector<records::PersonaListEntry>> personas_list(const AppHandle& app);
// Answers the path of the file written.
Result<std::string> personas_create(const AppHandle& app, const records::CustomPersonaFile& persona);
Result<std::string> personas_update(const AppHandle& app, const records::CustomPersonaFile& persona);
// True when a file was deleted, false when there was none.
Result<bool> personas_delete(const AppHandle& app, std::string_view id);
Result<std::string> personas_overrides_read(const AppHandle& app);
Status<> personas_overrides_write(const AppHandle& app, std::string_view raw);
// Reveals the personas folder for an existing entry inside it; nothing is
// opened for a path outside the folder ("path_not_found").
Status<> personas_reveal_in_explorer(const AppHandle& app, std::string_view path);

}  // namespace ormalux::workspace
