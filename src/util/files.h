#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ormalux {

// Replaces `path` with `bytes` so that a reader sees either the old or the new
// file, never a part: a temporary file in the same folder, fsync, rename,
// fsync of the folder. Errors name the step and the OS reason.
Status<> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// The same, saying which step failed: the temporary file (create, write,
// fsync) or the rename over `path`.
struct AtomicWriteError {
    bool at_rename = false;
    std::string message;
};
Status<AtomicWriteError> write_file_atomic_steps(const std::filesystem::path& path, std::string_view bytes);

// Appends one record and its line feed with a single write, first adding a line
// feed if the file does not end with one (so a torn earlier line never merges
// with this one). Creates the file when missing; refuses a non-regular one.
Status<> append_line(const std::filesystem::path& path, std::string_view record);

// The whole file, or an error naming the OS reason. Anything but a regular
// file in its place (a FIFO, a device, a folder) is refused at once.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace ormalux
