#pragma once
// The arguments of the model-store pull and delete commands (local runtime
// and Hugging Face hub cache) and the error record of the local delete.
// Readers check shape and types only; the commands validate identifiers.
#include <cstdint>
#include <string>

#include "records/json/record.h"

namespace ormalux::records {

struct PullModelRequest {
    std::string modelId;
    std::string registryTag;
    bool licenseAccepted = false;
    std::string displayName;
    uint64_t estimatedSizeBytes = 0;
    std::string licenseFamily;
    std::string storagePath;
    bool operator==(const PullModelRequest&) const = default;
};
constexpr auto json_record(json::tag<PullModelRequest>) {
    using R = PullModelRequest;
    return json::record<R>(
        "PullModelRequest", json::required("modelId", &R::modelId), json::required("registryTag", &R::registryTag),
        json::required("licenseAccepted", &R::licenseAccepted), json::required("displayName", &R::displayName),
        json::required("estimatedSizeBytes", &R::estimatedSizeBytes),
        json::required("licenseFamily", &R::licenseFamily), json::required("storagePath", &R::storagePath));
}

struct DeleteModelRequest {
    std::string modelId;
    std::string registryTag;
    std::string displayName;
    bool operator==(const DeleteModelRequest&) const = default;
};
constexpr auto json_record(json::tag<DeleteModelRequest>) {
    using R = DeleteModelRequest;
    return json::record<R>("DeleteModelRequest", json::required("modelId", &R::modelId),
                           json::required("registryTag", &R::registryTag),
                           json::required("displayName", &R::displayName));
}

// Its keys stand in another order than PullModelRequest's.
struct HfPullModelRequest {
    std::string modelId;
    std::string hfRepoId;
    std::string hfToken;  // may be empty; a secret, never logged
    std::string displayName;
    uint64_t estimatedSizeBytes = 0;
    bool licenseAccepted = false;
    std::string licenseFamily;
    bool operator==(const HfPullModelRequest&) const = default;
};
constexpr auto json_record(json::tag<HfPullModelRequest>) {
    using R = HfPullModelRequest;
    return json::record<R>(
        "HfPullModelRequest", json::required("modelId", &R::modelId), json::required("hfRepoId", &R::hfRepoId),
        json::required("hfToken", &R::hfToken), json::required("displayName", &R::displayName),
        json::required("estimatedSizeBytes", &R::estimatedSizeBytes),
        json::required("licenseAccepted", &R::licenseAccepted), json::required("licenseFamily", &R::licenseFamily));
}

struct HfDeleteModelRequest {
    std::string modelId;
    std::string hfRepoId;
    std::string displayName;
    bool operator==(const HfDeleteModelRequest&) const = default;
};
constexpr auto json_record(json::tag<HfDeleteModelRequest>) {
    using R = HfDeleteModelRequest;
    return json::record<R>("HfDeleteModelRequest", json::required("modelId", &R::modelId),
                           json::required("hfRepoId", &R::hfRepoId), json::required("displayName", &R::displayName));
}

// The error of ai_runtime_delete_model: {"code": <word>, "msg": <text>},
// turned into a JSON value (json::to_value) for the command's failure.
enum class DeleteErrorCode { ollama_unreachable, model_not_found, network, invalid_input, unknown };
constexpr auto json_enum(json::tag<DeleteErrorCode>) {
    return json::words("ollama_unreachable", "model_not_found", "network", "invalid_input", "unknown");
}
struct DeleteError {
    DeleteErrorCode code = DeleteErrorCode::unknown;
    std::string msg;  // always written, empty text included
    bool operator==(const DeleteError&) const = default;
};
constexpr auto json_record(json::tag<DeleteError>) {
    return json::record<DeleteError>("DeleteError", json::required("code", &DeleteError::code),
                                     json::required("msg", &DeleteError::msg));
}

}  // namespace ormalux::records
