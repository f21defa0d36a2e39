/*
 * Looks up and updates a per-kind map of folders under one mutex; lookups return a copy, so
 * callers hold nothing inside the map.
 */
#include "shell/dialog_folders.h"

namespace ormalux::gtk {

std::filesystem::path DialogFolders::start_folder(const std::string& kind) const {
    std::lock_guard lock(mu_);
    auto it = last_.find(kind);
    return it != last_.end() ? it->second : documents_;
}

void DialogFolders::remember(const std::string& kind, const std::filesystem::path& picked) {
    std::lock_guard lock(mu_);
    last_[kind] = picked.parent_path();
}

}  // namespace ormalux::gtk
