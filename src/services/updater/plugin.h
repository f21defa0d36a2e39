#pragma once
// The self-update plugin behind the page's "plugin:updater|check",
// "|download", "|install" and "|download_and_install": it remembers the
// update the last check found and the package the last download verified,
// so that install needs no argument from the page. Every operation blocks;
// the shell runs them off its window thread.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "records/json/value.h"
#include "services/updater/updater.h"
#include "util/result.h"

namespace ormalux::services::updater {

// The update signing key of the release service: the base64 form of the
// minisign public key text. Only packages signed by its secret key install.
extern const char* const kReleasePublicKey;

class UpdaterPlugin {
public:
    explicit UpdaterPlugin(UpdateSettings settings) : settings_(std::move(settings)) {}

    // null when there is no newer version, else {version, currentVersion,
    // notes, date}.
    Result<json::Value> check();
    // Downloads and verifies the update of the last check; `progress` gets
    // (received, total) for each piece. Answers null.
    Result<json::Value> download(const std::function<void(uint64_t, uint64_t)>& progress);
    // Installs the last verified download and switches `current`. Answers
    // null; the page restarts the program afterwards.
    Result<json::Value> install();
    Result<json::Value> download_and_install(const std::function<void(uint64_t, uint64_t)>& progress);

private:
    std::mutex mu_;  // one operation at a time
    UpdateSettings settings_;
    std::optional<AvailableUpdate> found_;
    std::optional<std::filesystem::path> downloaded_;
};

// The settings of the running program: the configured release manifest, the
// compiled-in key, this version, and the install root it runs from (none for
// a copy that was not installed, which then refuses to install).
UpdateSettings product_update_settings(const std::string& update_endpoint, const std::filesystem::path& executable_dir);

}  // namespace ormalux::services::updater
