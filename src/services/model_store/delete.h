#pragma once
// Removing a model from the local runtime: identifiers checked, the runtime
// check, then DELETE /api/delete {"model": tag} within 15 seconds. No audit
// record: the page seals the deletion itself.
#include <cstdint>
#include <string_view>

#include "app/endpoints.h"
#include "records/model_store_requests.h"
#include "util/result.h"

namespace ormalux::services::model_store {

// 404 -> model_not_found "ollama 404: <body>"; a body holding "not found" or
// "no such" in any case -> model_not_found "ollama status <n>: <body>";
// otherwise unknown "ollama status <n>: <body>".
records::DeleteError classify_delete_http_error(uint16_t status, std::string_view body);

Status<records::DeleteError> delete_model(const Endpoints& endpoints, const records::DeleteModelRequest& request);

}  // namespace ormalux::services::model_store
