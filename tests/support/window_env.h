#pragma once
// The environment a window test starts the program in: its own home and XDG
// folders, on the test's X display, with no accessibility bus to wait for.
#include <filesystem>
#include <map>
#include <string>

namespace ormalux::testing {

inline std::map<std::string, std::string> window_env(const std::string& display, const std::filesystem::path& home) {
    return {{"DISPLAY", display},
            {"HOME", home.string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_CACHE_HOME", (home / "cache").string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_RUNTIME_DIR", home.string()},
            {"GDK_BACKEND", "x11"},
            // Xvfb has no GPU buffers to share with the web process.
            {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
            {"NO_AT_BRIDGE", "1"}};
}

}  // namespace ormalux::testing
