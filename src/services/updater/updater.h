#pragma once
// The self-update: check the one configured release manifest, download the
// package for this platform into a private folder, verify its minisign
// signature over the exact bytes, and install it beside the running version
// under <root>/versions/<version>, switching <root>/current to it with one
// atomic rename. The old version stays for a rollback; a failure at any step
// leaves the running version and `current` as they were.
//
// Nothing here comes from the page: the endpoint, the public key and the
// install root are the program's own settings.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "records/update_manifest.h"
#include "util/result.h"

namespace ormalux::services::updater {

// The platform key of this build in the release manifest.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

// The trusted comment of a release's signature: "ormalux <version>
// linux-x86_64". The manifest itself is not signed, so the signed comment is
// what ties the bytes to the version they are installed as; without it an
// older signed package could be offered under a newer version's name.
std::string release_comment(std::string_view version);

struct UpdateSettings {
    std::string endpoint;    // the release manifest's https address
    std::string public_key;  // minisign public key (the base64 of its .pub text)
    std::string current_version;
    std::filesystem::path install_root;  // holds versions/ and current
    // The program's own cache folder for downloads (made owner-only); a
    // download lives there until it is installed or the program ends.
    std::filesystem::path download_dir;
    // The running copy's resource folder: its updater settings (the key) are
    // carried into the new version. Empty: the package's own are kept.
    std::filesystem::path settings_dir;
    std::string ca_file;  // test builds only: the CA of a loopback fake; empty in the product
    uint64_t max_package_bytes = 512ull * 1024 * 1024;
};

struct AvailableUpdate {
    std::string version;
    std::string notes;
    std::string pub_date;
    records::UpdatePackage package;
};

// The update when the manifest names a version newer than the current one
// with a package for this platform; nullopt when there is none.
Result<std::optional<AvailableUpdate>> check_for_update(const UpdateSettings& settings);

// The plugin settings shipped beside the program, relative to its resource
// folder: {"updater":{"pubkey":"<base64 of the minisign .pub text>"}}.
inline constexpr std::string_view kPluginSettingsFile = "config/plugins.json";

// The name of each download's folder inside download_dir, before its
// random part.
inline constexpr std::string_view kDownloadPrefix = "ormalux-update-";

// Downloads the package into a fresh private folder (0700) inside
// download_dir, verifying its signature as the bytes arrive; the verified
// file's path. `progress(received, total)` gets each piece (total 0 when
// unknown). A failure removes what was downloaded.
Result<std::filesystem::path> download_update(const UpdateSettings& settings, const AvailableUpdate& update,
                                              const std::function<void(uint64_t, uint64_t)>& progress,
                                              std::stop_token cancel = {});

// Removes the download folders that a program which ended without removing
// them (a crash) left in `download_dir`.
void remove_download_leftovers(const std::filesystem::path& download_dir);

// Verifies the downloaded file again (reading it piece by piece), unpacks it
// from the file into versions/<v>.partial, carries the running copy's
// updater settings into it, renames it to versions/<v> and points `current`
// at it. The new version's folder.
Result<std::filesystem::path> install_update(const UpdateSettings& settings, const AvailableUpdate& update,
                                             const std::filesystem::path& package_file);

// The install root of a program running from <root>/versions/<v>/, or
// nullopt when it runs from anywhere else (a build folder).
std::optional<std::filesystem::path> install_root_of(const std::filesystem::path& executable_dir);

}  // namespace ormalux::services::updater
