/*
 * Runs the update steps check, download and install and holds what passes between them. A check
 * stores the update it found, a download needs that and stores the package's path, and an install
 * needs both and clears both on success. Each public operation holds the one mutex for its whole
 * duration, and the _locked functions expect it to be held already. The settings are kept as a
 * result, so a configuration error is answered by the operations instead of stopping construction.
 */
#include "services/updater/plugin.h"

#include <system_error>

#include "records/json/record.h"
#include "records/update_manifest.h"
#include "services/updater/minisign.h"
#include "services/updater/semver.h"
#include "util/data_root.h"
#include "util/files.h"
#include "version.h"

namespace ormalux::services::updater {
namespace fs = std::filesystem;

Result<std::string> configured_public_key(const fs::path& resource_dir) {
    fs::path file = resource_dir / kPluginSettingsFile;
    auto text = read_file(file);
    ORMA_TRY_WITH(text, "no update key is configured (" + file.string() + "): ");
    auto settings = json::from_text<records::PluginSettings>(*text);
    ORMA_TRY_WITH(settings, "the plugin settings " + file.string() + " are malformed: ");
    // The parsed key is dropped: parsing here only proves that the text is usable, and the
    // configured text itself is returned.
    ORMA_TRY_WITH(parse_minisign_public_key(settings->updater.pubkey),
                  "the update key in " + file.string() + " is not usable: ");
    return settings->updater.pubkey;
}

json::Value progress_payload(uint64_t downloaded, std::optional<uint64_t> total) {
    json::Object o;
    o["downloaded"] = json::Value(downloaded);
    o["total"] = total ? json::Value(*total) : json::Value();
    return json::Value(std::move(o));
}

UpdaterPlugin::UpdaterPlugin(Result<UpdateSettings> settings) : settings_(std::move(settings)) {
    if (settings_ && !settings_->download_dir.empty()) remove_download_leftovers(settings_->download_dir);
}

UpdaterPlugin::~UpdaterPlugin() {
    std::lock_guard lock(mu_);
    if (!downloaded_) return;
    std::error_code ec;
    fs::remove_all(downloaded_->parent_path(), ec);
}

Result<json::Value> UpdaterPlugin::check() {
    std::lock_guard lock(mu_);
    if (!settings_) return err(settings_.error());
    // A check that fails returns here and leaves found_ as it was. One that finds nothing newer
    // clears it, so a later download is refused.
    ORMA_ASSIGN_OR_RETURN(auto found, check_for_update(*settings_));
    found_ = found;
    if (!found_) return json::Value();
    json::Object o;
    o["version"] = json::Value(found_->version);
    o["currentVersion"] = json::Value(settings_->current_version);
    o["notes"] = json::Value(found_->notes);
    o["date"] = json::Value(found_->pub_date);
    return json::Value(std::move(o));
}

Result<json::Value> UpdaterPlugin::download(const Progress& progress) {
    std::lock_guard lock(mu_);
    return download_locked(progress);
}

Result<json::Value> UpdaterPlugin::install() {
    std::lock_guard lock(mu_);
    return install_locked();
}

Result<json::Value> UpdaterPlugin::download_and_install(const Progress& progress) {
    // One lock spans both steps, so no other operation can get between them. std::mutex is not
    // recursive, so the public download() and install() cannot be called from here.
    std::lock_guard lock(mu_);
    if (auto d = download_locked(progress); !d) return d;
    return install_locked();
}

// `progress` is called with mu_ held, so it must not call back into this plugin.
Result<json::Value> UpdaterPlugin::download_locked(const Progress& progress) {
    if (!settings_) return err(settings_.error());
    if (!found_) return err("no update to download: check first");
    uint64_t received = 0, total = 0, reported = 0;
    bool sent = false;
    auto report = [&] {
        reported = received;
        sent = true;
        if (progress) progress(progress_payload(received, total ? std::optional<uint64_t>(total) : std::nullopt));
    };
    ORMA_ASSIGN_OR_RETURN(auto file, download_update(*settings_, *found_, [&](uint64_t r, uint64_t t) {
                              received = r;
                              total = t;
                              // With a 2.5 MiB package arriving in pieces of 0.4 MiB, reports go
                              // out at 1.2, 2.4 and 2.5 MiB. A total of 0 stands for an unknown
                              // size, so the end cannot be seen here.
                              if (received - reported >= kProgressStep || (total && received == total)) report();
                          }));
    // The last piece, when the server gave no size to recognise it by.
    if (!sent || reported != received) report();
    if (downloaded_) {
        std::error_code ec;
        fs::remove_all(downloaded_->parent_path(), ec);
    }
    downloaded_ = file;
    return json::Value();
}

Result<json::Value> UpdaterPlugin::install_locked() {
    if (!settings_) return err(settings_.error());
    if (!found_ || !downloaded_) return err("no verified download to install");
    if (settings_->install_root.empty())
        return err("this copy of the program was not installed; it cannot update itself");
    auto installed = install_update(*settings_, *found_, *downloaded_);
    std::error_code ec;
    // The package goes whether or not the install worked. After a failure found_ stays, so a new
    // download can follow without a new check.
    fs::remove_all(downloaded_->parent_path(), ec);
    downloaded_.reset();
    if (!installed) return err(installed.error());
    found_.reset();
    return json::Value();
}

Result<UpdateSettings> product_update_settings(const std::string& update_endpoint, const fs::path& executable_dir,
                                               const std::string& ca_file) {
    ORMA_ASSIGN_OR_RETURN(auto key, configured_public_key(executable_dir));
    UpdateSettings s;
    s.endpoint = update_endpoint;
    s.public_key = std::move(key);
    s.current_version = std::string(kVersion);
    s.ca_file = ca_file;
    // Having no install root is not an error here: the field stays empty, and install_locked()
    // refuses on that.
    if (auto root = install_root_of(executable_dir)) s.install_root = *root;
    s.settings_dir = executable_dir;
    auto cache = resolve_cache_root();
    ORMA_TRY_WITH(cache, "no cache folder for the update's download: ");
    s.download_dir = *cache / "updates";
    return s;
}

}  // namespace ormalux::services::updater
