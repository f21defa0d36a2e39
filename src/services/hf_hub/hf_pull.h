#pragma once
// Downloading a model repository from the Hugging Face hub into the hub cache
// (hub_client.h): which files, the "ai_runtime:hf_pull_progress" events, the
// use of the host's running downloads (download_registry.h), the error
// classification and the four audit records.
//
//   auto r = hf_pull_model(app, endpoints, request);   // blocks until the download ends
//   if (!r) answer(json::to_value(r.error()));
//
// Beyond the hub's own contract: the repository id is checked first, the pull
// is registered before its start is sealed (so a refused duplicate leaves no
// record), the entry is removed by its own handle, failures are classified by
// HTTP status and errno (never by words in a text), and a cancel stops the
// transfer and removes its partial files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "app/endpoints.h"
#include "records/coded_error.h"
#include "records/json/record.h"
#include "records/model_store_requests.h"
#include "services/hf_hub/download_registry.h"
#include "services/hf_hub/hub_client.h"
#include "util/result.h"
#include "util/running_calls.h"

namespace ormalux::services::hf_hub {

enum class HfPullErrorCode {
    hf_auth_failed,
    hf_gated_not_accepted,
    hf_repo_not_found,
    network,
    disk_full,
    cancelled,
    unknown,
};

constexpr auto json_enum(json::tag<HfPullErrorCode>) {
    return json::words("hf_auth_failed", "hf_gated_not_accepted", "hf_repo_not_found", "network", "disk_full",
                       "cancelled", "unknown");
}
using HfPullError = CodedError<HfPullErrorCode>;

// 401 -> hf_auth_failed, 403 -> hf_gated_not_accepted, 404 -> hf_repo_not_found,
// a full disk -> disk_full, another failure to write the cache -> unknown,
// cancelled -> cancelled, everything else (other statuses, transport, bad
// answers, checksums) -> network; the failure's text is the msg.
HfPullError classify_hf_pull_error(const HubFailure& failure);

// Not fetched (compared Unicode-lower-cased): .gitattributes, LICENSE* and
// merges.txt at the root, *.md anywhere, and *pytorch_model* when the
// repository has a .safetensors file.
bool hf_file_wanted(std::string_view path, bool repo_has_safetensors);

// The payload of "ai_runtime:hf_pull_progress", written in this key order.
struct HfPullProgress {
    std::string model_id;
    uint32_t file_index = 0;
    uint32_t file_count = 0;
    std::string file_name;
    std::optional<uint32_t> percent;
    uint64_t bytes_done = 0;
    uint64_t bytes_total = 0;
    bool operator==(const HfPullProgress&) const = default;
};
constexpr auto json_record(json::tag<HfPullProgress>) {
    using R = HfPullProgress;
    return json::record<R>("HfPullProgress", json::required("modelId", &R::model_id),
                           json::required("fileIndex", &R::file_index), json::required("fileCount", &R::file_count),
                           json::required("fileName", &R::file_name), json::optional("percent", &R::percent),
                           json::required("bytesDone", &R::bytes_done), json::required("bytesTotal", &R::bytes_total));
}
inline constexpr std::string_view kHfPullProgressEvent = "ai_runtime:hf_pull_progress";

// done * 100 / total in 128 bits, at most 100; none for a total of 0.
std::optional<uint32_t> hf_pull_percent(uint64_t done, uint64_t total);

// The host's registries a download is kept in: the running downloads (for
// the cancel) and the local work the safe shutdown ends.
struct DownloadRegistries {
    DownloadRegistry& downloads;
    RunningCalls& local_work;
};

// The whole download: checks, registration, records, files, deregistration.
Status<HfPullError> hf_pull_model(AppHandle& app, DownloadRegistries registries, const Endpoints& endpoints,
                                  const records::HfPullModelRequest& request);

// Stops the running download of `model_id`, if any (never fails).
void hf_pull_cancel(DownloadRegistry& downloads, std::string_view model_id);

}  // namespace ormalux::services::hf_hub
