/*
 * Checks a link as plain text and passes it to the platform opener only if each check succeeds.
 * Both entry points share the same validator and differ in the schemes they admit and in the form
 * of their errors. The link is opened exactly as received; lower-casing affects only the copies
 * used for comparison.
 */
#include "services/model_store/links.h"

#include "platform/opener.h"
#include "util/text.h"
#include "util/utf8.h"

namespace ormalux::services::model_store {
namespace {

constexpr size_t kMaxUrlBytes = 2048;

Err<OpenUrlError> invalid(std::string msg) { return Err{OpenUrlError{OpenUrlErrorCode::invalid_url, std::move(msg)}}; }

// U+0000..U+0020 and U+007F..U+009F; text that is not UTF-8 counts as such too.
bool has_control_or_blank(std::string_view url) {
    // Must come before the byte scan, which relies on 0xC2 appearing only as the first byte of a
    // two-byte character.
    if (!is_valid_utf8(url)) return true;
    for (size_t i = 0; i < url.size(); ++i) {
        auto c = static_cast<unsigned char>(url[i]);
        if (c <= 0x20 || c == 0x7F) return true;
        // U+0080 to U+009F are encoded as 0xC2 followed by the same byte value: U+0085 is C2 85
        // and is refused, while U+00A9 is C2 A9 and passes.
        if (c == 0xC2 && i + 1 < url.size()) {
            auto next = static_cast<unsigned char>(url[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

}  // namespace

Status<OpenUrlError> validate_external_url(std::string_view url) {
    if (url.empty() || url.size() > kMaxUrlBytes) return invalid("url length out of range (1..=2048)");
    if (has_control_or_blank(url)) return invalid("url contains control or whitespace chars");
    size_t sep = url.find("://");
    if (sep == std::string_view::npos) return invalid("url missing scheme separator");
    std::string scheme = lower_case_ascii(url.substr(0, sep));
    std::string_view rest = url.substr(sep + 3);
    // Without a "/", "?" or "#" the whole rest is the authority. Cutting here first means that an
    // "@" in a path or query is still allowed.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty()) return invalid("url missing authority");
    if (authority.find('@') != std::string_view::npos) return invalid("url userinfo not permitted");
    // The port is dropped before the comparison, so "localhost:8080" matches as "localhost", and
    // ":8080" leaves an empty host.
    std::string host = lower_case_ascii(authority.substr(0, authority.find(':')));
    if (host.empty()) return invalid("url host empty");
    if (scheme == "https") return Unit{};
    if (scheme == "http") {
        if (host == "localhost" || host == "127.0.0.1") return Unit{};
        return Err{OpenUrlError{OpenUrlErrorCode::invalid_scheme, "http permitted only for localhost"}};
    }
    return Err{OpenUrlError{OpenUrlErrorCode::invalid_scheme, "scheme " + scheme + " not permitted"}};
}

Status<OpenUrlError> open_external_url(std::string_view url) {
    ORMA_TRY(validate_external_url(url));
    if (auto opened = platform::open_link(url); !opened)
        return Err{OpenUrlError{OpenUrlErrorCode::open_failed, opened.error()}};
    return Unit{};
}

Status<> open_url_in_browser(std::string_view url) {
    if (!url.starts_with("https://")) return err("only_https_urls_allowed");
    // The link rules of model links hold here too (the scheme is https by now).
    if (auto valid = validate_external_url(url); !valid) return err(valid.error().msg);
    ORMA_TRY_WITH(platform::open_link(url), "open_url_windows:");
    return Unit{};
}

}  // namespace ormalux::services::model_store
