/*
 * Deletes one model through the local runtime and turns each way this can fail into a coded error.
 * Input is checked before any traffic, then the runtime is probed, and only then is the DELETE
 * sent. The callbacks collect the status and a bounded refusal text, from which the final result
 * is built once the transfer has ended.
 */
#include "services/model_store/delete.h"

#include <chrono>

#include "records/json/value.h"
#include "records/json/writer.h"
#include "services/ai_runtime/api_paths.h"
#include "services/ai_runtime/runtime_check.h"
#include "services/model_store/model_ids.h"
#include "util/http.h"
#include "util/text.h"
#include "util/utf8.h"

namespace ormalux::services::model_store {
namespace {

using records::DeleteError;
using records::DeleteErrorCode;

// Caps the refusal text held in memory, and with it the error message that carries it.
constexpr uint64_t kMaxRefusalBytes = 64 * 1024;

Err<DeleteError> fail(DeleteErrorCode code, std::string msg) { return Err{DeleteError{code, std::move(msg)}}; }

}  // namespace

// The status is tested before the text, so a 404 needs no particular wording. A 500 whose body
// says "Model Not Found" also becomes model_not_found, because the search runs on a lower-cased
// copy; the message keeps the original spelling.
DeleteError classify_delete_http_error(uint16_t status, std::string_view body) {
    if (status == 404) return DeleteError{DeleteErrorCode::model_not_found, "ollama 404: " + std::string(body)};
    std::string lower = lower_case_unicode(body);
    std::string msg = "ollama status " + std::to_string(status) + ": " + std::string(body);
    if (lower.find("not found") != std::string::npos || lower.find("no such") != std::string::npos)
        return DeleteError{DeleteErrorCode::model_not_found, std::move(msg)};
    return DeleteError{DeleteErrorCode::unknown, std::move(msg)};
}

// The model id is validated but not sent; the request names the model by its registry tag alone.
Status<DeleteError> delete_model(const Endpoints& endpoints, const records::DeleteModelRequest& request) {
    if (auto id = validate_model_id(request.model_id); !id) return fail(DeleteErrorCode::invalid_input, id.error());
    if (auto tag = validate_registry_tag(request.registry_tag); !tag)
        return fail(DeleteErrorCode::invalid_input, tag.error());
    if (auto check = ai_runtime::check_runtime_answers(endpoints); !check) {
        const ai_runtime::RuntimeCheckFailure& f = check.error();
        if (f.client_init) return fail(DeleteErrorCode::unknown, "http client init failed: " + f.message);
        return fail(DeleteErrorCode::ollama_unreachable, f.message);
    }

    json::Object body;
    body["model"] = json::Value(request.registry_tag);
    http::Request req{.method = "DELETE",
                      .url = endpoints.runtime + ai_runtime::kDeletePath,
                      .headers = {{"Content-Type", "application/json"}},
                      .body = json::write_compact(json::Value(std::move(body)))};
    req.total_timeout = std::chrono::seconds(15);

    // Stays 0 until a response head arrives, and 0 is outside the success range tested at the end.
    int status = 0;
    std::string refusal;
    auto outcome = http::send(req, {.on_head =
                                        [&](const http::ResponseHead& head) {
                                            status = head.status;
                                            return !(status >= 200 && status <= 299);  // a success body is not read
                                        },
                                    .on_body =
                                        [&](std::string_view piece) {
                                            // Takes only what still fits: with 65000 bytes held,
                                            // 536 are left, so a 1000-byte piece adds its first
                                            // 536 and the return value then stops the transfer.
                                            // The min keeps the unsigned subtraction from
                                            // wrapping.
                                            size_t room =
                                                kMaxRefusalBytes - std::min<size_t>(kMaxRefusalBytes, refusal.size());
                                            refusal.append(piece.substr(0, room));
                                            return refusal.size() < kMaxRefusalBytes;
                                        }});
    if (!outcome) {
        const http::Error& e = outcome.error();
        // Without a response there is no status to judge, and a time-out overrides a status
        // already received: a 404 whose body stalls is reported as a transport failure. Other
        // errors after the head fall through to the status check.
        if (!e.got_response || e.kind == http::ErrorKind::TotalTimeout || e.kind == http::ErrorKind::IdleTimeout) {
            if (e.kind == http::ErrorKind::InvalidRequest)
                return fail(DeleteErrorCode::unknown, "http client init failed: " + e.message);
            // A time-out anywhere in the request, the answer's body included,
            // means the runtime did not answer in time.
            return fail(http::is_unreachable(e.kind) ? DeleteErrorCode::ollama_unreachable : DeleteErrorCode::network,
                        e.message);
        }
        // The refusal's body broke off: what arrived of it is the text.
    }
    if (status >= 200 && status <= 299) return Unit{};
    // The byte cap can cut a multi-byte character in half, so the text passes through utf8_lossy
    // before it enters the message.
    return Err{classify_delete_http_error(static_cast<uint16_t>(status), utf8_lossy(refusal))};
}

}  // namespace ormalux::services::model_store
