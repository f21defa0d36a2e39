#pragma once
// The check that the local runtime answers at all, made before a pull, a
// delete and a re-index: GET /api/tags through the HTTP client (util/http.h)
// within 3 seconds for the whole request; any HTTP answer passes, whatever its
// status, and its body is not read. The detection and the model sync use the
// probe client instead (local_http.h).
#include <string>

#include "app/endpoints.h"
#include "util/result.h"

namespace ormalux::services::ai_runtime {

struct RuntimeCheckFailure {
    // The request could not even be formed (our side); otherwise no answer came.
    bool client_init = false;
    std::string message;
};

Status<RuntimeCheckFailure> check_runtime_answers(const Endpoints& endpoints);

}  // namespace ormalux::services::ai_runtime
