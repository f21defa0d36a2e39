/*
 * Asks the runtime for its model list and lets the arrival of a response alone decide whether it
 * is up.
 */
#include "services/ai_runtime/runtime_check.h"

#include <chrono>

#include "services/ai_runtime/api_paths.h"
#include "util/http.h"

namespace ormalux::services::ai_runtime {

Status<RuntimeCheckFailure> check_runtime_answers(const Endpoints& endpoints) {
    http::Request request{.method = "GET", .url = endpoints.runtime + kTagsPath};
    request.total_timeout = std::chrono::seconds(3);
    auto outcome = http::send(request, {.on_head = [](const http::ResponseHead&) { return false; }});
    if (outcome) return Unit{};
    const http::Error& e = outcome.error();
    // An error raised after a response began still proves that something answered.
    if (e.got_response) return Unit{};
    return Err{RuntimeCheckFailure{e.kind == http::ErrorKind::InvalidRequest, e.message}};
}

}  // namespace ormalux::services::ai_runtime
