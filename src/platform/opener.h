#pragma once
// Reveals a folder in the desktop's file manager, and opens web links in the
// default browser. Only folders and links checked by the caller are handed
// over, each as one argv element to `gio open` (or `xdg-open`), never through
// a shell and never a file: opening a file would run its default handler.
#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace ormalux::platform {

class FolderOpener {
public:
    virtual ~FolderOpener() = default;
    // Starts the file manager on `folder` without waiting for it; the error is
    // the reason the program could not be started.
    virtual Status<> reveal_folder(const std::filesystem::path& folder) = 0;
};

// The opener in use: the desktop one unless a test has put its own in place.
FolderOpener& folder_opener();
// Puts `opener` in place of the desktop one (nullptr restores it). For tests.
void set_folder_opener_for_tests(FolderOpener* opener);

// Starts the desktop's handler of the link's scheme on `link` without waiting
// for it. The link reaches the program as one literal argument, so "&", "|",
// ";" or "$(..)" in it start nothing else; the caller has checked the scheme.
// The error is the reason no program could be started.
Status<> open_link(std::string_view link);

}  // namespace ormalux::platform
