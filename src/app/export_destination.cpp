#include "app/export_destination.h"

#include <sys/stat.h>

#include "app/app_handle.h"
#include "util/files.h"

namespace ormalux::app {
namespace fs = std::filesystem;

namespace {

fs::path absolute_normal(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return (ec ? p : abs).lexically_normal();
}

// Whether `path` is `folder` or lies below it, compared component by component.
bool is_within(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // the trailing "" of a folder written with a final slash
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// The path with its folder resolved through every link, the last part as
// written: where a write would land.
fs::path resolved(const fs::path& abs) {
    std::error_code ec;
    fs::path parent = fs::weakly_canonical(abs.parent_path(), ec);
    return ec ? abs : parent / abs.filename();
}

}  // namespace

void ExportDestinations::record(const fs::path& chosen) {
    if (chosen.empty()) return;
    std::lock_guard lock(mu_);
    chosen_.insert(absolute_normal(chosen));
}

bool ExportDestinations::was_chosen(const fs::path& path) const {
    fs::path key = absolute_normal(path);
    std::lock_guard lock(mu_);
    return chosen_.contains(key);
}

Result<fs::path> check_export_destination(AppHandle& app, std::string_view dest_path) {
    // The system would cut the path at a NUL and write somewhere else.
    if (dest_path.find('\0') != std::string_view::npos) return err("the path holds a NUL character");
    if (dest_path.empty()) return err("the path is empty");
    fs::path dest = absolute_normal(fs::path(std::string(dest_path)));
    if (!app.export_destinations().was_chosen(dest)) {
        return err("the path was not chosen in a save dialog");
    }
    fs::path data = app.data_dir();
    if (!data.empty()) {
        fs::path data_abs = absolute_normal(data);
        std::error_code ec;
        fs::path data_real = fs::weakly_canonical(data_abs, ec);
        if (ec) data_real = data_abs;
        if (is_within(dest, data_abs) || is_within(resolved(dest), data_real)) {
            return err("the path lies inside the data folder");
        }
    }
    struct stat st {};
    if (::lstat(dest.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return err("the path is a symbolic link");
    return dest;
}

Result<AtomicFile> open_export_file(AppHandle& app, std::string_view dest_path) {
    ORMA_ASSIGN_OR_RETURN(auto dest, check_export_destination(app, dest_path));
    // An earlier export of this kind that was killed before its rename left
    // its whole temporary file in the user's folder: it goes now (one that
    // another export is writing is locked and stays).
    (void)remove_temp_leftovers(dest.parent_path(),
                                dest.has_extension() ? dest.extension().string() : dest.filename().string());
    return AtomicFile::create(dest, kSharedFileMode);
}

Status<> write_export_file(AppHandle& app, std::string_view dest_path, std::string_view bytes) {
    ORMA_ASSIGN_OR_RETURN(AtomicFile file, open_export_file(app, dest_path));
    ORMA_TRY(file.write(bytes));
    auto committed = file.commit();
    if (!committed) return err(committed.take_error().message);
    return ok_status();
}

}  // namespace ormalux::app
