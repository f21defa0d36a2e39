/*
 * Turns the bytes of an HTTP body into UTF-8. The label is cut out of the Content-Type first: an
 * absent or UTF-8 one sends the bytes straight to utf8_lossy, another goes through iconv, and one
 * that iconv_open refuses falls back to utf8_lossy too. Calls share no state, since each opens and
 * closes its own descriptor.
 */
#include "util/charset.h"

#include <iconv.h>

#include <cerrno>
#include <optional>

#include "util/text.h"
#include "util/utf8.h"

namespace ormalux {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

bool is_utf8_label(std::string_view label) { return label.empty() || label == "utf-8" || label == "utf8"; }

// iconv from `label` to UTF-8, one replacement character per byte that does
// not decode; nullopt when the label is unknown.
std::optional<std::string> iconv_decode(std::string_view bytes, const std::string& label) {
    iconv_t cd = iconv_open("UTF-8", label.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    char buf[4096];
    while (in_left > 0) {
        char* o = buf;
        size_t o_left = sizeof buf;
        size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        out.append(buf, static_cast<size_t>(o - buf));
        if (r != static_cast<size_t>(-1)) continue;
        // The buffer is full, not the input bad: iconv has moved `in` past what it converted, so
        // the next turn goes on there with `buf` emptied.
        if (errno == E2BIG) continue;
        // EILSEQ (a byte that does not decode) or EINVAL (a sequence cut off
        // by the end): one replacement character stands for the byte.
        append_utf8(out, U'\uFFFD');
        ++in;
        --in_left;
        // Back to the initial shift state, so that a stateful charset does not read on in a mode
        // the bad byte left behind.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // With no input, iconv writes out what it still holds back, such as a last character that a
    // combining one could have followed.
    char* o = buf;
    size_t o_left = sizeof buf;
    iconv(cd, nullptr, nullptr, &o, &o_left);
    out.append(buf, static_cast<size_t>(o - buf));
    iconv_close(cd);
    return out;
}

}  // namespace

std::string content_type_charset(std::string_view content_type) {
    size_t semi = content_type.find(';');
    while (semi != std::string_view::npos) {
        std::string_view rest = content_type.substr(semi + 1);
        size_t next = rest.find(';');
        std::string_view param = trim_spaces_and_tabs(rest.substr(0, next));
        size_t eq = param.find('=');
        if (eq != std::string_view::npos) {
            std::string name;
            for (char c : trim_spaces_and_tabs(param.substr(0, eq))) name += lower(c);
            if (name == "charset") {
                std::string_view value = trim_spaces_and_tabs(param.substr(eq + 1));
                // A lone quote is front and back at once; the size test leaves it alone.
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                    value = value.substr(1, value.size() - 2);
                std::string label;
                for (char c : value) label += lower(c);
                return label;
            }
        }
        // `next` counts from semi + 1: in "a/b; x=1; charset=k" semi is 3 and next 4, giving 8,
        // the second semicolon.
        semi = next == std::string_view::npos ? next : semi + 1 + next;
    }
    return {};
}

std::string decode_body_text(std::string_view bytes, std::string_view content_type) {
    std::string label = content_type_charset(content_type);
    if (!is_utf8_label(label)) {
        if (auto text = iconv_decode(bytes, label)) return std::move(*text);
    }
    return utf8_lossy(bytes);
}

}  // namespace ormalux
