#pragma once
// The arguments of the model-store pull and delete commands (local runtime
// and Hugging Face hub cache) and the error record of the local delete.
// Readers check shape and types only; the commands validate identifiers.
#include <cstdint>
#include <string>

#include "records/coded_error.h"
#include "records/json/record.h"

namespace ormalux::records {

struct PullModelRequest {
    std::string model_id;
    std::string registry_tag;
    bool license_accepted = false;
    std::string display_name;
    uint64_t estimated_size_bytes = 0;
    std::string license_family;
    std::string storage_path;
    bool operator==(const PullModelRequest&) const = default;
};
constexpr auto json_record(json::tag<PullModelRequest>) {
    using R = PullModelRequest;
    return json::record<R>(
        "PullModelRequest", json::required("modelId", &R::model_id), json::required("registryTag", &R::registry_tag),
        json::required("licenseAccepted", &R::license_accepted), json::required("displayName", &R::display_name),
        json::required("estimatedSizeBytes", &R::estimated_size_bytes),
        json::required("licenseFamily", &R::license_family), json::required("storagePath", &R::storage_path));
}

struct DeleteModelRequest {
    std::string model_id;
    std::string registry_tag;
    std::string display_name;
    bool operator==(const DeleteModelRequest&) const = default;
};
constexpr auto json_record(json::tag<DeleteModelRequest>) {
    using R = DeleteModelRequest;
    return json::record<R>("DeleteModelRequest", json::required("modelId", &R::model_id),
                           json::required("registryTag", &R::registry_tag),
                           json::required("displayName", &R::display_name));
}

// Its keys stand in another order than PullModelRequest's.
struct HfPullModelRequest {
    std::string model_id;
    std::string hf_repo_id;
    std::string hf_token;  // may be empty; a secret, never logged
    std::string display_name;
    uint64_t estimated_size_bytes = 0;
    bool license_accepted = false;
    std::string license_family;
    bool operator==(const HfPullModelRequest&) const = default;
};
constexpr auto json_record(json::tag<HfPullModelRequest>) {
    using R = HfPullModelRequest;
    return json::record<R>(
        "HfPullModelRequest", json::required("modelId", &R::model_id), json::required("hfRepoId", &R::hf_repo_id),
        json::required("hfToken", &R::hf_token), json::required("displayName", &R::display_name),
        json::required("estimatedSizeBytes", &R::estimated_size_bytes),
        json::required("licenseAccepted", &R::license_accepted), json::required("licenseFamily", &R::license_family));
}

struct HfDeleteModelRequest {
    std::string model_id;
    std::string hf_repo_id;
    std::string display_name;
    bool operator==(const HfDeleteModelRequest&) const = default;
};
constexpr auto json_record(json::tag<HfDeleteModelRequest>) {
    using R = HfDeleteModelRequest;
    return json::record<R>("HfDeleteModelRequest", json::required("modelId", &R::model_id),
                           json::required("hfRepoId", &R::hf_repo_id), json::required("displayName", &R::display_name));
}

// The error of ai_runtime_delete_model: {"code": <word>, "msg": <text>},
// turned into a JSON value (json::to_value) for the command's failure.
enum class DeleteErrorCode { ollama_unreachable, model_not_found, network, invalid_input, unknown };
constexpr auto json_enum(json::tag<DeleteErrorCode>) {
    return json::words("ollama_unreachable", "model_not_found", "network", "invalid_input", "unknown");
}
// No code is written alone: the message always is, empty text included.
using DeleteError = CodedError<DeleteErrorCode>;

}  // namespace ormalux::records
