#include "util/data_root.h"

#include <cstdlib>
#include <mutex>

namespace ormalux {
namespace {
std::mutex g_mu;
std::filesystem::path g_override;
}  // namespace

void override_data_root(const std::filesystem::path& root) {
    std::lock_guard lock(g_mu);
    g_override = root;
}

Result<std::filesystem::path> resolve_data_root() {
    {
        std::lock_guard lock(g_mu);
        if (!g_override.empty()) return g_override;
    }
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
        return std::filesystem::path(xdg) / kBundleIdentifier;
    }
    const char* home = std::getenv("HOME");
    if (home && *home && std::filesystem::path(home).is_absolute())
        return std::filesystem::path(home) / ".local" / "share" / kBundleIdentifier;
    return err("the data folder cannot be resolved: neither XDG_DATA_HOME nor HOME names an absolute folder");
}

}  // namespace ormalux
