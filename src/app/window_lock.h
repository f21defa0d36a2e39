#pragma once
// One window per data folder. The window holds the folder's "window.lock"
// exclusively for as long as it runs, with its process id written in it.
// ormalux-invoke takes a shared hold on the same file for a command that
// changes what the window holds (its state, profile, personas, sessions,
// keys), so that such a command never runs while a window does, and a window
// never starts in the middle of one.
#include <sys/types.h>

#include <chrono>
#include <filesystem>

#include "util/result.h"
#include "util/unique_fd.h"

namespace ormalux::app {

inline constexpr std::string_view kWindowLockName = "window.lock";

// The window's hold on `data_dir` (which exists). A shared holder is waited
// for up to `patience`; the error names the process that holds the folder.
Result<UniqueFd> hold_folder_for_window(const std::filesystem::path& data_dir, std::chrono::milliseconds patience);

// A window that holds a data folder.
struct RunningWindow {
    pid_t pid = 0;  // 0 when the file names none
};

// A shared hold on `data_dir` for a command of ormalux-invoke, or the window
// that holds it. A folder that does not exist has no window: the hold is
// then an empty descriptor.
Result<UniqueFd, RunningWindow> hold_folder_against_window(const std::filesystem::path& data_dir);

}  // namespace ormalux::app
