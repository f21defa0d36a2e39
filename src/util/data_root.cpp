/*
 * Picks the per-user data and cache folders from the environment, which is read again on each
 * call. Only the data root can be overridden, and an override is returned before the environment
 * is looked at. The folders are named here, not created.
 */
#include "util/data_root.h"

#include <cstdlib>
#include <mutex>

namespace ormalux {
namespace {
std::mutex g_override_mu;
// Guarded by g_override_mu; empty means no override.
std::filesystem::path g_override;
}  // namespace

void override_data_root(const std::filesystem::path& root) {
    std::lock_guard lock(g_override_mu);
    g_override = root;
}

namespace {

// $<xdg_var>/<identifier>, else $HOME/<fallback>/<identifier>.
Result<std::filesystem::path> per_user_folder(const char* what, const char* xdg_var,
                                              const std::filesystem::path& fallback) {
    const char* xdg = std::getenv(xdg_var);
    // An empty or relative value counts as unset and falls through to HOME, so the result never
    // depends on the working directory.
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg) / kBundleIdentifier;
    const char* home = std::getenv("HOME");
    if (home && *home && std::filesystem::path(home).is_absolute())
        return std::filesystem::path(home) / fallback / kBundleIdentifier;
    return err(std::string("the ") + what + " folder cannot be resolved: neither " + xdg_var +
               " nor HOME names an absolute folder");
}

}  // namespace

Result<std::filesystem::path> resolve_data_root() {
    {
        std::lock_guard lock(g_override_mu);
        // The path is copied into the result while the lock is still held.
        if (!g_override.empty()) return g_override;
    }
    return per_user_folder("data", "XDG_DATA_HOME", std::filesystem::path(".local") / "share");
}

Result<std::filesystem::path> resolve_cache_root() { return per_user_folder("cache", "XDG_CACHE_HOME", ".cache"); }

}  // namespace ormalux
