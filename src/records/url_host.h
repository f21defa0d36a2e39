#pragma once
// The host of an absolute URL as the WHATWG URL standard parses and writes
// it: a special-scheme domain lower-cased in its ASCII (punycode) form, an
// IPv4 address in dotted decimal, an IPv6 address compressed in brackets,
// never a port or credentials. The search answers show it as the source host.
#include <optional>
#include <string>
#include <string_view>

namespace ormalux::records {

// No value when the text does not parse as an absolute URL or its host is
// missing or empty.
std::optional<std::string> url_host(std::string_view url);

// The host of the URL, or the URL text itself when it has none.
std::string url_host_or_url(std::string_view url);

}  // namespace ormalux::records
