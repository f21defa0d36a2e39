#include "services/updater/plugin.h"

#include <system_error>

#include "services/updater/semver.h"

namespace ormalux::services::updater {
namespace fs = std::filesystem;

// The release service's key (minisign public key "E809441D7B7085BF"). A
// release is signed with its secret key, which lives with the release
// service and never in this repository.
const char* const kReleasePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTgwOTQ0MUQ3QjcwODVCRgpSV1MvaFhCN0hVUUo2S05iUURkUWFteng3"
    "RW1zUXNQemhVTjFQMzk3RVM4dTA4d0ZqVXgrVlk4UQo=";

Result<json::Value> UpdaterPlugin::check() {
    std::lock_guard lock(mu_);
    auto found = check_for_update(settings_);
    if (!found) return err(found.error());
    found_ = *found;
    if (!found_) return json::Value();
    json::Object o;
    o["version"] = json::Value(found_->version);
    o["currentVersion"] = json::Value(settings_.current_version);
    o["notes"] = json::Value(found_->notes);
    o["date"] = json::Value(found_->pub_date);
    return json::Value(std::move(o));
}

Result<json::Value> UpdaterPlugin::download(const std::function<void(uint64_t, uint64_t)>& progress) {
    std::lock_guard lock(mu_);
    if (!found_) return err("no update to download: check first");
    auto file = download_update(settings_, *found_, progress);
    if (!file) return err(file.error());
    if (downloaded_) {
        std::error_code ec;
        fs::remove_all(downloaded_->parent_path(), ec);
    }
    downloaded_ = *file;
    return json::Value();
}

Result<json::Value> UpdaterPlugin::install() {
    std::lock_guard lock(mu_);
    if (!found_ || !downloaded_) return err("no verified download to install");
    if (settings_.install_root.empty())
        return err("this copy of the program was not installed; it cannot update itself");
    auto installed = install_update(settings_, *found_, *downloaded_);
    std::error_code ec;
    fs::remove_all(downloaded_->parent_path(), ec);
    downloaded_.reset();
    if (!installed) return err(installed.error());
    found_.reset();
    return json::Value();
}

Result<json::Value> UpdaterPlugin::download_and_install(const std::function<void(uint64_t, uint64_t)>& progress) {
    if (auto d = download(progress); !d) return d;
    return install();
}

UpdateSettings product_update_settings(const std::string& update_endpoint, const fs::path& executable_dir) {
    UpdateSettings s;
    s.endpoint = update_endpoint;
    s.public_key = kReleasePublicKey;
    s.current_version = std::string(kCurrentVersion);
    if (auto root = install_root_of(executable_dir)) s.install_root = *root;
    return s;
}

}  // namespace ormalux::services::updater
