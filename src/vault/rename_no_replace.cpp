/*
 * Gives a file a name only if that name is free, letting the kernel check and take it in one call,
 * and creates new files by writing them beside the target first.
 */
#include "vault/rename_no_replace.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "util/files.h"
#include "util/sys.h"

namespace ormalux::vault {

Status<> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return ok_status();
    // Other errors, such as EEXIST, are final and must not reach the fallback.
    if (errno != EINVAL && errno != ENOSYS) return err(sys::errno_text(errno));
    // File systems without the flag: a hard link fails on an existing target too.
    if (::link(from.c_str(), to.c_str()) != 0) return err(sys::errno_text(errno));
    // Linking comes first, so the content has a name at every moment.
    if (::unlink(from.c_str()) != 0) return err(sys::errno_text(errno));
    return ok_status();
}

}  // namespace ormalux::vault

namespace ormalux::vault {

Status<> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path tmp = path;
    tmp += ".new";
    if (auto written = write_file_atomic(tmp, bytes); !written) return written;
    auto moved = rename_no_replace(tmp, path);
    if (!moved) ::unlink(tmp.c_str());
    return moved;
}

}  // namespace ormalux::vault
