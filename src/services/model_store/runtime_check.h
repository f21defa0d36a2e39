#pragma once
// The check that the local runtime answers at all, made before a pull or a
// delete: GET /api/tags within 3 seconds; any HTTP answer passes, whatever its
// status, and its body is not read.
#include <string>

#include "app/endpoints.h"
#include "util/result.h"

namespace ormalux::services::model_store {

struct RuntimeCheckFailure {
    // The request could not even be formed (our side); otherwise no answer came.
    bool client_init = false;
    std::string message;
};

Status<RuntimeCheckFailure> check_runtime_answers(const Endpoints& endpoints);

}  // namespace ormalux::services::model_store
