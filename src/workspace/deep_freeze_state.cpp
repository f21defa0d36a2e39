#include "workspace/deep_freeze_state.h"

#include <sys/stat.h>

#include <cstdio>
#include <system_error>

#include "util/clock.h"
#include "util/files.h"
#include "util/utf8.h"
#include "workspace/data_folder.h"

namespace ormalux::workspace {
namespace fs = std::filesystem;

namespace {

constexpr const char* kStateFile = "deep-freeze-state.json";

// Sets the values the core keeps in its own hands.
Status<> apply_core_values(const AppHandle& app, records::DeepFreezeState& state) {
    state.schema_version = 1;
    state.ai_consent_version = "1.0";
    ORMA_ASSIGN_OR_RETURN(auto credential, local_credential_path(app));
    struct stat st {};
    state.profile.has_local_credential = ::stat(credential.c_str(), &st) == 0;
    return ok_status();
}

// The read and parse errors of a document's text, or success.
Result<records::DeepFreezeState> read_document(const fs::path& file) {
    auto text = read_file(file);
    ORMA_TRY_WITH(text, "Failed to read Dovi Varoru state: ");
    if (!is_valid_utf8(*text)) return err("Failed to read Dovi Varoru state: stream did not contain valid UTF-8");
    auto state = json::from_text<records::DeepFreezeState>(*text);
    ORMA_TRY_WITH(state, "Failed to parse Dovi Varoru state: ");
    return state;
}

// Moves an existing document that cannot be read as one out of the way.
Status<> keep_unreadable_document(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return ok_status();
    auto text = read_file(file);
    if (!text) return ok_status();  // unreadable by us: the write below fails or replaces a file we cannot read
    if (text->empty() || (is_valid_utf8(*text) && json::from_text<records::DeepFreezeState>(*text))) return ok_status();
    fs::path aside = file;
    aside += ".corrupt-" + std::to_string(now_ms());
    ORMA_TRY_WITH(rename_no_replace(file, aside),
                  "Failed to write Dovi Varoru state: cannot move the unreadable document aside: ");
    std::fprintf(stderr, "[deep_freeze_state] unreadable document kept as %s\n", aside.c_str());
    return ok_status();
}

}  // namespace

Result<fs::path> deep_freeze_state_path(const AppHandle& app) {
    ORMA_ASSIGN_OR_RETURN(auto dir, app_data_dir(app));
    return dir / kStateFile;
}

Result<fs::path> local_credential_path(const AppHandle& app) {
    ORMA_ASSIGN_OR_RETURN(auto dir, app_data_dir(app));
    return dir / "security" / "local-profile-credential.txt";
}

Result<records::DeepFreezeState> load_deep_freeze_state(const AppHandle& app) {
    ORMA_ASSIGN_OR_RETURN(auto file, deep_freeze_state_path(app));
    // No file, or the empty one that self-healing leaves, is a fresh start.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || (S_ISREG(st.st_mode) && st.st_size == 0)) {
        return records::default_deep_freeze_state();
    }
    auto state = read_document(file);
    if (!state) return state;
    ORMA_TRY(apply_core_values(app, *state));
    return state;
}

Result<records::DeepFreezeState> save_deep_freeze_state(const AppHandle& app, records::DeepFreezeState state) {
    ORMA_TRY(apply_core_values(app, state));
    ORMA_ASSIGN_OR_RETURN(auto file, deep_freeze_state_path(app));
    std::error_code ec;
    create_private_directories(file.parent_path(), ec);
    if (ec) return err("Failed to create Dovi Varoru directory: " + ec.message());
    std::string text = json::write_indented(state);
    ORMA_TRY(keep_unreadable_document(file));
    ORMA_TRY_WITH(write_file_atomic(file, text), "Failed to write Dovi Varoru state: ");
    return state;
}

}  // namespace ormalux::workspace
