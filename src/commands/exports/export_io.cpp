/*
 * Refuses a path that holds a NUL, then leaves the writing and its error to the atomic file
 * writer.
 */
#include "commands/exports/export_io.h"

#include <filesystem>
#include <string>

#include "util/files.h"

namespace ormalux::commands {

Status<> write_destination(AppHandle& app, std::string_view dest_path, std::string_view bytes) {
    // A C path ends at its first NUL, so "a\0b" would name the file "a".
    if (dest_path.find('\0') != std::string_view::npos) return err("the path holds a NUL character");
    return write_file_atomic(std::filesystem::path(std::string(dest_path)), bytes);
}

}  // namespace ormalux::commands
