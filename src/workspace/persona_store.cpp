/*
 * Keeps each custom persona as its own JSON file in one folder, beside a single file of override
 * text. Create and update share one path: check the id, make the folder, build the file path, test
 * whether the file exists, write atomically. Reading, listing and deleting do not create the
 * folder. Nothing is cached between calls, and file contents go back to the caller as unparsed
 * text.
 */
#include "workspace/persona_store.h"

#include <system_error>

#include "platform/opener.h"
#include "records/json/parse.h"
#include "util/files.h"
#include "util/utf8.h"
#include "workspace/data_folder.h"
#include "workspace/ids.h"

namespace ormalux::workspace {
namespace fs = std::filesystem;

namespace {

// The name ends in ".json" and the file lies in the personas folder, so personas_list returns it
// too once it exists.
constexpr const char* kOverridesName = "builtin-overrides.json";

// Only builds the path; callers that write go through created_personas_dir instead.
Result<fs::path> personas_dir(const AppHandle& app) {
    ORMA_ASSIGN_OR_RETURN(auto dir, app_data_dir(app));
    return dir / "personas";
}

Result<fs::path> created_personas_dir(const AppHandle& app) {
    auto dir = personas_dir(app);
    if (!dir) return dir;
    std::error_code ec;
    create_private_directories(*dir, ec);
    if (ec) return err("Failed to create personas directory: " + ec.message());
    return dir;
}

// Writes a persona file; `must_exist` tells update (true) from create.
Result<std::string> write_persona(const AppHandle& app, const records::CustomPersonaFile& persona, bool must_exist) {
    // The id becomes part of a file name below, so it is checked before the folder or any path is
    // made.
    ORMA_TRY(validate_persona_id(persona.id));
    ORMA_ASSIGN_OR_RETURN(auto dir, created_personas_dir(app));
    ORMA_ASSIGN_OR_RETURN(auto file, path_in_folder(dir, persona.id + ".json"));
    // Existence decides both refusals: create does not overwrite a persona it finds, and update
    // does not bring a deleted one back.
    bool exists = entry_exists(file);
    if (!must_exist && exists) return err("id_collision");
    if (must_exist && !exists) return err("not_found");
    if (must_exist) ORMA_TRY_WITH(set_aside_unreadable(file), "Failed to write persona file: ");
    ORMA_TRY_WITH(write_file_atomic(file, json::write_indented(persona)), "Failed to write persona file: ");
    return path_text(file);
}

// The extension rule of the listing: the part after the last dot, exactly
// "json"; a name whose only dot is its first character has none.
bool has_json_extension(const std::string& name) {
    // "a.b.json" is split at its second dot and matches; "a.json.bak" yields "bak" and does not.
    size_t dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "json") == 0;
}

}  // namespace

Result<std::string> personas_init_dir(const AppHandle& app) {
    ORMA_ASSIGN_OR_RETURN(auto dir, created_personas_dir(app));
    return path_text(dir);
}

Result<std::vector<records::PersonaListEntry>> personas_list(const AppHandle& app) {
    ORMA_ASSIGN_OR_RETURN(auto dir, personas_dir(app));
    std::vector<records::PersonaListEntry> entries;
    if (!entry_exists(dir)) return entries;
    // Anything else in the folder's place (a file, a link to nowhere) is an error.
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return err("Failed to read personas directory: " + ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // A separate error code keeps a failed type query from ending the loop, which watches
        // `ec`; that entry is merely skipped.
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec) || !has_json_extension(it->path().filename().string())) continue;
        auto text = read_file(it->path());
        // One unreadable or non-UTF-8 file is left out without costing the rest of the list.
        if (!text || !is_valid_utf8(*text)) continue;
        entries.push_back({path_text(it->path()), std::move(*text)});
    }
    return entries;
}

Result<std::string> personas_create(const AppHandle& app, const records::CustomPersonaFile& persona) {
    return write_persona(app, persona, false);
}

Result<std::string> personas_update(const AppHandle& app, const records::CustomPersonaFile& persona) {
    return write_persona(app, persona, true);
}

Result<bool> personas_delete(const AppHandle& app, std::string_view id) {
    ORMA_TRY(validate_persona_id(id));
    ORMA_ASSIGN_OR_RETURN(auto dir, personas_dir(app));
    ORMA_ASSIGN_OR_RETURN(auto file, path_in_folder(dir, std::string(id) + ".json"));
    // A persona that is already gone is an answer, not an error.
    if (!entry_exists(file)) return false;
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) return err("Failed to delete persona file: " + ec.message());
    return true;
}

Result<std::string> personas_overrides_read(const AppHandle& app) {
    ORMA_ASSIGN_OR_RETURN(auto dir, personas_dir(app));
    fs::path file = dir / kOverridesName;
    // Only a missing file yields the default text. One that exists but cannot be read is an error,
    // so real overrides are not passed off as an empty set.
    if (!entry_exists(file)) return std::string(kDefaultOverrides);
    auto text = read_file(file);
    ORMA_TRY_WITH(text, "Failed to read overrides sidecar: ");
    if (!is_valid_utf8(*text)) return err("Failed to read overrides sidecar: stream did not contain valid UTF-8");
    return std::move(*text);
}

Status<> personas_overrides_write(const AppHandle& app, std::string_view raw) {
    // The parse is only a check: its result is dropped and `raw` is written byte for byte. It runs
    // first, so malformed JSON leaves the disk untouched.
    ORMA_TRY_WITH(json::parse(raw), "overrides JSON parse failure: ");
    ORMA_ASSIGN_OR_RETURN(auto dir, created_personas_dir(app));
    ORMA_TRY_WITH(write_file_atomic(dir / kOverridesName, raw), "Failed to write overrides sidecar: ");
    return ok_status();
}

Status<> personas_reveal_in_explorer(const AppHandle& app, std::string_view path) {
    fs::path target(std::string{path});
    // An embedded NUL would end the path early in a system call, so a different file than the one
    // named would be tested.
    if (path.empty() || path.find('\0') != std::string_view::npos || !entry_exists(target))
        return err("path_not_found");
    ORMA_ASSIGN_OR_RETURN(auto dir, personas_dir(app));
    std::error_code ec;
    // Both sides are resolved to real paths before they are compared; otherwise ".." or a link
    // could make an outside path look like an inside one.
    fs::path real_target = fs::canonical(target, ec);
    if (ec) return err("path_not_found");  // a dangling link
    // Something that exists but is not the folder or one of its entries.
    fs::path real_dir = fs::canonical(dir, ec);
    if (ec) return err("path_outside_folder");
    // Only the folder itself or a direct entry passes; for "personas/a/b.json" the parent is
    // "personas/a", so it is refused.
    if (real_target != real_dir && real_target.parent_path() != real_dir) return err("path_outside_folder");
    // The folder is opened, not the target; the given path serves only for the checks above.
    ORMA_TRY_WITH(platform::folder_opener().reveal_folder(real_dir), "Failed to open Explorer: ");
    return ok_status();
}

}  // namespace ormalux::workspace
