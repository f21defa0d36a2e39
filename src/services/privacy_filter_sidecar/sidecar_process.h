#pragma once
// Finding, starting and greeting the sidecar.
//
// The script is looked for only in the program's resource folder; the
// interpreter is ORMA_SIDECAR_PYTHON (an absolute path) or python3 found on
// the absolute entries of PATH. The child runs in <data>/sidecar with the null
// device as its input; its first output line must be "PORT <n>" within the
// greeting limit, its error output is copied to ours line by line with the
// prefix "[sidecar.py] ". A start that fails after the process was created
// kills what it created.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "services/privacy_filter_sidecar/registry.h"
#include "util/result.h"

namespace ormalux::services::privacy_filter_sidecar {

struct SidecarLocation {
    std::filesystem::path script;
    std::filesystem::path work_dir;
};

// The script (resource folder/sidecar/sidecar.py, when it exists) and the
// work folder (data folder/sidecar); creates nothing. Errors:
// "sidecar.py not found; tried: <path>", "app_data_dir: <why>".
Result<SidecarLocation> locate_sidecar_script(AppHandle& app);

struct LaunchOptions {
    std::chrono::milliseconds greeting_limit = std::chrono::seconds(30);
};

// The port of the recorded sidecar, after checking that its process still
// runs (a dead one is forgotten and a new one started) and that the port is a
// listening socket of that process. With none recorded it starts one; the
// registry's lock is not held while the new process is awaited, and callers
// arriving meanwhile wait for that start instead of making their own.
// Errors: "sidecar workdir: ", "sidecar spawn (<interpreter>): ", the
// greeting's texts, "sidecar port <p> is not a listening socket of pid <n>",
// "sidecar start refused: shutdown in progress".
Result<uint16_t> ensure_sidecar_running(SidecarRegistry& registry, const SidecarLocation& where,
                                        const LaunchOptions& options = {});

// The first line of the sidecar's output, read from `fd` (closed afterwards)
// within `limit`, as a port. Errors: "sidecar greeting timeout",
// "sidecar greeting malformed: \"<line>\"", "sidecar port parse: <why>".
Result<uint16_t> read_sidecar_greeting(int fd, std::chrono::milliseconds limit);
// The same rules on a line already read.
Result<uint16_t> parse_sidecar_greeting(std::string_view line);

// Copies the sidecar's error output from `from` to `to`, one
// "[sidecar.py] <line>\n" per line, bytes that are not UTF-8 replaced by
// U+FFFD; returns at the end of the stream and closes `from`.
void forward_sidecar_stderr(int from, int to);

}  // namespace ormalux::services::privacy_filter_sidecar
