#pragma once
// Opening web links from the page in the default browser, through the
// platform opener (the link as one argv element, never a shell).
//
// - open_external_url: links that come with model data; checked by
//   validate_external_url first (https anywhere, http only to localhost and
//   127.0.0.1; no userinfo, no control characters, 1..2048 bytes).
// - open_url_in_browser: the page's fixed setup links; the exact prefix
//   "https://" and the same checks of length, control characters and
//   userinfo, since the link reaches the desktop all the same.
#include <string>
#include <string_view>

#include "records/coded_error.h"
#include "util/result.h"

namespace ormalux::services::model_store {

enum class OpenUrlErrorCode { invalid_scheme, invalid_url, open_failed };
constexpr auto json_enum(json::tag<OpenUrlErrorCode>) {
    return json::words("invalid_scheme", "invalid_url", "open_failed");
}
// {"code":..,"msg":..}
using OpenUrlError = CodedError<OpenUrlErrorCode>;

// The first failing step decides: "url length out of range (1..=2048)",
// "url contains control or whitespace chars", "url missing scheme separator",
// "url missing authority", "url userinfo not permitted", "url host empty",
// then invalid_scheme "http permitted only for localhost" or
// "scheme <scheme> not permitted". Lengths count bytes; scheme and host are
// compared ASCII-lower-cased.
Status<OpenUrlError> validate_external_url(std::string_view url);

Status<OpenUrlError> open_external_url(std::string_view url);

// Errors are texts: "only_https_urls_allowed", a message of
// validate_external_url, or "open_url_windows:<reason>" when no opener could
// be started.
Status<> open_url_in_browser(std::string_view url);

}  // namespace ormalux::services::model_store
