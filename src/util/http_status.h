#pragma once
// The standard reason phrase of an HTTP status, as messages show a status
// ("500 Internal Server Error"), whatever phrase the peer sent.
#include <string>
#include <string_view>

namespace ormalux::http {

// The phrase, or "" for a code without a standard one.
std::string_view canonical_reason(int status);
// "<code> <phrase>", or "<code> <unknown status code>".
std::string status_text(int status);

}  // namespace ormalux::http
