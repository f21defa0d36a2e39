#pragma once
// Text of an HTTP body in the charset its Content-Type names.
#include <string>
#include <string_view>

namespace ormalux {

// The "charset" parameter of a Content-Type value, lower-cased and unquoted;
// empty when there is none.
std::string content_type_charset(std::string_view content_type);

// Decodes `bytes` from the charset that `content_type` names (UTF-8 when it
// names none, or one this system does not know) into UTF-8; every sequence
// that does not decode becomes U+FFFD.
std::string decode_body_text(std::string_view bytes, std::string_view content_type);

}  // namespace ormalux
