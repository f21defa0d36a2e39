#pragma once
// Where an export may write a file whose path the page sends.
//
// The page cannot be trusted to name a file: a script running in it could ask
// for ~/.bashrc or for a file of the data folder. So the core keeps every path
// that a save dialog returned to the user in this run, and an export to a
// page-given path goes only to one of those.
//
// For a new export command that takes a destination path from the page:
//
//     ORMA_ASSIGN_OR_RETURN(auto dest, app::check_export_destination(ctx.app(), request.dest_path));
//     ... build the bytes ...
//     write_file_atomic(dest, bytes);          // or, both steps at once:
//     app::write_export_file(ctx.app(), request.dest_path, bytes);
//
// The error texts are the reason alone ("the path was not chosen in a save
// dialog"); callers put their own prefix in front ("Failed to write export
// file: {}").
//
// Every host records the dialog's answers itself: the window's dialog plugin
// and its core-side save dialog, ormalux-invoke's stand-in (the path of
// ORMALUX_INVOKE_SAVE_PATH counts as chosen from the start of the run), and the
// tests' recording handle.
#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>

#include "util/files.h"
#include "util/result.h"

namespace ormalux {
class AppHandle;
}

namespace ormalux::app {

// The paths that a save dialog returned in this run. A registry owned by this
// module, held by the host (AppHandle::export_destinations).
class ExportDestinations {
public:
    // Records a path the user chose; a relative path is taken from the current
    // folder, as the dialog meant it.
    void record(const std::filesystem::path& chosen);
    bool was_chosen(const std::filesystem::path& path) const;

private:
    mutable std::mutex mu_;
    std::set<std::filesystem::path> chosen_;  // absolute, lexically normal
};

// The absolute path to write, or why not: the path holds a NUL character, was
// not chosen in a save dialog of this run, lies inside the data folder (also
// through a linked folder), or is a symbolic link.
Result<std::filesystem::path> check_export_destination(AppHandle& app, std::string_view dest_path);

// check_export_destination, then the bytes are written to a temporary file
// beside the destination, fsynced and renamed over it. The error is the
// check's reason or the write's. Temporary files that earlier exports of
// files of the same extension left in that folder when they were killed
// are removed first.
Status<> write_export_file(AppHandle& app, std::string_view dest_path, std::string_view bytes);

// The same checks and clean-up, for an export written in pieces: the file that
// becomes the destination when committed.
Result<AtomicFile> open_export_file(AppHandle& app, std::string_view dest_path);

}  // namespace ormalux::app
