#pragma once
// The release manifest the self-update checks: the newest version, its notes
// and date, and per platform the package address and its minisign signature
// (the base64 of the .minisig text).
//
//   {"version":"1.0.2","notes":"...","pub_date":"2026-12-01T00:00:00Z",
//    "platforms":{"linux-x86_64":{"url":"https://.../ormalux-1.0.2-linux-x86_64.tar","signature":"..."}}}
#include <map>
#include <string>

#include "records/json/record.h"

namespace ormalux::records {

struct UpdatePackage {
    std::string url;
    std::string signature;
    bool operator==(const UpdatePackage&) const = default;
};
constexpr auto json_record(json::tag<UpdatePackage>) {
    return json::record<UpdatePackage>("UpdatePackage", json::required("url", &UpdatePackage::url),
                                       json::required("signature", &UpdatePackage::signature));
}

struct ReleaseManifest {
    std::string version;
    std::string notes;
    std::string pub_date;
    std::map<std::string, UpdatePackage> platforms;
    bool operator==(const ReleaseManifest&) const = default;
};
constexpr auto json_record(json::tag<ReleaseManifest>) {
    using R = ReleaseManifest;
    return json::record<R>("ReleaseManifest", json::required("version", &R::version),
                           json::defaulted("notes", &R::notes), json::defaulted("pub_date", &R::pub_date),
                           json::required("platforms", &R::platforms));
}

// The plugin settings the program ships beside itself (config/plugins.json):
// the key that every update package must be signed with.
//
//   {"updater":{"pubkey":"<base64 of the two-line minisign .pub text>"}}
struct UpdaterPluginSettings {
    std::string pubkey;
    bool operator==(const UpdaterPluginSettings&) const = default;
};
constexpr auto json_record(json::tag<UpdaterPluginSettings>) {
    return json::record<UpdaterPluginSettings>("UpdaterPluginSettings",
                                               json::required("pubkey", &UpdaterPluginSettings::pubkey));
}

struct PluginSettings {
    UpdaterPluginSettings updater;
    bool operator==(const PluginSettings&) const = default;
};
constexpr auto json_record(json::tag<PluginSettings>) {
    return json::record<PluginSettings>("PluginSettings", json::required("updater", &PluginSettings::updater));
}

}  // namespace ormalux::records
