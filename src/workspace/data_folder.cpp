/*
 * Resolves the data folder and keeps unreadable metadata files from being overwritten.
 * set_aside_unreadable joins the helpers: it tests the content with reads_as_json_object and moves
 * a failing file with rename_no_replace.
 */
#include "workspace/data_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "records/json/parse.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/sys.h"
#include "util/utf8.h"

namespace ormalux::workspace {
namespace fs = std::filesystem;

Result<fs::path> app_data_dir(const AppHandle& app) {
    fs::path dir = app.data_dir();
    if (dir.empty() || !dir.is_absolute())
        return err("Failed to resolve app data directory: the data folder is unknown");
    return dir;
}

Status<> rename_no_replace(const fs::path& from, const fs::path& to) {
    // The kernel checks and renames in one step; a separate existence test would leave a gap in
    // which another process could create the target.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        return err(sys::errno_text(errno));
    }
    return ok_status();
}

bool entry_exists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool reads_as_json_object(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) return false;
    auto value = json::parse(bytes);
    return value && value->is_object();
}

Status<> set_aside_unreadable(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return ok_status();
    auto bytes = read_file(file);
    // A failed read falls through to the move, just like content that is not an object.
    if (bytes && reads_as_json_object(*bytes)) return ok_status();
    fs::path aside = file;
    aside += ".corrupt-" + std::to_string(now_ms());
    // If that millisecond's name is taken, the move fails and both files stay as they were.
    ORMA_TRY_WITH(rename_no_replace(file, aside), "cannot move the unreadable file aside: ");
    std::fprintf(stderr, "[workspace] unreadable file kept as %s\n", aside.c_str());
    return ok_status();
}

}  // namespace ormalux::workspace
