#include "workspace/data_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "util/files.h"
#include "util/sys.h"

namespace ormalux::workspace {
namespace fs = std::filesystem;

Result<fs::path> app_data_dir(const AppHandle& app) {
    fs::path dir = app.data_dir();
    if (dir.empty() || !dir.is_absolute())
        return err("Failed to resolve app data directory: the data folder is unknown");
    return dir;
}

Status<> rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        return err(sys::errno_text(errno));
    }
    return ok_status();
}

bool entry_exists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace ormalux::workspace
