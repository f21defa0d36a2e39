#pragma once
// The shell state document "deep-freeze-state.json" in the data folder. The
// core owns three of its values whatever the file or the page says: the
// document version (1), the consent text version ("1.0") and whether a local
// credential exists.
#include <filesystem>

#include "app/app_handle.h"
#include "records/deep_freeze_records.h"
#include "util/result.h"

namespace ormalux::workspace {

Result<std::filesystem::path> deep_freeze_state_path(const AppHandle& app);
// security/local-profile-credential.txt
Result<std::filesystem::path> local_credential_path(const AppHandle& app);

// The stored document with the three core-owned values set; the default
// document (unchanged) when the file is missing or empty.
Result<records::DeepFreezeState> load_deep_freeze_state(const AppHandle& app);

// Writes `state` (with the core-owned values set) in place of the file, and
// answers it as written. A file that does not hold a readable document is
// first moved aside as "<name>.corrupt-<ms>" so that nothing is lost.
Result<records::DeepFreezeState> save_deep_freeze_state(const AppHandle& app, records::DeepFreezeState state);

}  // namespace ormalux::workspace
