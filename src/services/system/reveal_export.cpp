#include "services/system/reveal_export.h"

#include <filesystem>

#include "platform/opener.h"

namespace ormalux::services::system {
namespace fs = std::filesystem;

Status<> reveal_exported_file(const app::ExportDestinations& exports, std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return err("path_not_found");
    const fs::path target{std::string(path)};
    if (!target.is_absolute()) return err("path_not_absolute");
    if (!exports.was_chosen(target)) return err("not_an_export");
    std::error_code ec;
    // The real file: a link to a file shows the folder the file is in.
    const fs::path real = fs::canonical(target, ec);
    if (ec) return err("path_not_found");
    if (!fs::is_regular_file(real, ec)) return err("not_a_file");
    ORMA_TRY_WITH(platform::folder_opener().reveal_folder(real.parent_path()), "open_failed: ");
    return ok_status();
}

}  // namespace ormalux::services::system
