#pragma once
// The self-update plugin behind the page's "plugin:updater|check",
// "|download", "|install" and "|download_and_install": it remembers the
// update the last check found and the package the last download verified,
// so that install needs no argument from the page. Every operation blocks;
// the shell runs them off its window thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "records/json/value.h"
#include "services/updater/updater.h"
#include "util/result.h"

namespace ormalux::services::updater {

// The release service's key is a setting of the plugin settings file
// (kPluginSettingsFile), never a constant in the code, so that whoever builds
// a release sets the key of their own signing pair.

// The trusted update key from the plugin settings of `resource_dir`, checked
// to be a minisign Ed25519 public key.
Result<std::string> configured_public_key(const std::filesystem::path& resource_dir);

// The event that reports a running download, and how often: at most once per
// MiB, and always once when the last byte has arrived.
inline constexpr std::string_view kDownloadProgressEvent = "updater://download-progress";
inline constexpr uint64_t kProgressStep = 1u << 20;

// {"downloaded": bytes so far, "total": the package's size, or null when the
// server did not say}.
json::Value progress_payload(uint64_t downloaded, std::optional<uint64_t> total);

class UpdaterPlugin {
public:
    using Progress = std::function<void(const json::Value&)>;

    // Without valid settings (no key configured) every operation answers why.
    // What a crash left in the download folder is removed here.
    explicit UpdaterPlugin(Result<UpdateSettings> settings);
    // A download that was not installed is removed with the plugin, at the
    // program's end.
    ~UpdaterPlugin();
    UpdaterPlugin(const UpdaterPlugin&) = delete;
    UpdaterPlugin& operator=(const UpdaterPlugin&) = delete;

    // null when there is no newer version, else {version, currentVersion,
    // notes, date}.
    Result<json::Value> check();
    // Downloads and verifies the update of the last check; `progress` gets
    // the payloads of the progress event. Answers null.
    Result<json::Value> download(const Progress& progress);
    // Installs the last verified download and switches `current`. Answers
    // null; the page restarts the program afterwards.
    Result<json::Value> install();
    Result<json::Value> download_and_install(const Progress& progress);

private:
    Result<json::Value> download_locked(const Progress& progress);
    Result<json::Value> install_locked();

    std::mutex mu_;  // one operation at a time
    Result<UpdateSettings> settings_;
    std::optional<AvailableUpdate> found_;
    std::optional<std::filesystem::path> downloaded_;
};

// The settings of the running program: the configured release manifest, the
// key of the plugin settings beside it, this version, and the install root it
// runs from (none for a copy that was not installed, which then refuses to
// install). `ca_file` is empty in the program; a test build passes the CA of
// its loopback fake.
Result<UpdateSettings> product_update_settings(const std::string& update_endpoint,
                                               const std::filesystem::path& executable_dir, const std::string& ca_file);

}  // namespace ormalux::services::updater
