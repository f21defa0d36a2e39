/*
 * Reduces URL text to its host, written in one normal form. parse cuts the authority out of the
 * cleaned text and drops credentials and port; parse_host then sends bracketed text to the IPv6
 * reader, hosts of special schemes down the domain path and other hosts down the opaque path. The
 * domain path decodes percent escapes, applies IDNA and checks the bytes, in that order, and only
 * then looks for an IPv4 address. Failure travels up as an empty optional or as Parsed::failed,
 * which url_host turns into no value.
 */
#include "records/url_host.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <vector>

#include "util/text.h"
#include "util/utf8.h"

namespace ormalux::records {
namespace {

// Plain range tests keep these ASCII-only: the locale has no say, and UTF-8 bytes never count as
// letters.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Leading and trailing C0 controls and spaces go; tabs and line breaks
// anywhere are dropped, as a browser does before parsing.
std::string clean_input(std::string_view url) {
    // Bytes are compared as unsigned char, because a UTF-8 byte is negative in a signed char and
    // would be trimmed as if it were a control.
    size_t b = 0, e = url.size();
    while (b < e && static_cast<unsigned char>(url[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(url[e - 1]) <= 0x20) --e;
    std::string out;
    out.reserve(e - b);
    for (size_t i = b; i < e; ++i)
        if (url[i] != '\t' && url[i] != '\n' && url[i] != '\r') out += url[i];
    return out;
}

// '%' is not listed, so an opaque host may carry escapes. Tabs and line breaks are gone from the
// raw URL by now, but "%09" in a domain brings one back when decoded.
bool forbidden_host_byte(unsigned char c) {
    switch (c) {
        case 0x00:
        case 0x09:
        case 0x0a:
        case 0x0d:
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}
bool forbidden_domain_byte(unsigned char c) { return forbidden_host_byte(c) || c < 0x20 || c == '%' || c == 0x7f; }

using Ipv6Pieces = std::array<uint16_t, 8>;

// Reads the text between the brackets into its eight pieces, the steps of the
// URL standard's IPv6 parser over one cursor.
class Ipv6Reader {
public:
    explicit Ipv6Reader(std::string_view in) : in_(in) {}

    std::optional<Ipv6Pieces> read() {
        // A leading "::" is consumed whole, and a lone leading colon is an error. piece_ moves to
        // 1, which leaves a_[0] as a zero of the gap.
        if (at(p_) == ':') {
            if (at(p_ + 1) != ':') return std::nullopt;
            p_ += 2;
            compress_ = ++piece_;
        }
        while (!eof()) {
            if (piece_ == 8) return std::nullopt;
            // The first colon of an inner "::" went with the piece before it, so a colon here is
            // the second one. The gap stands for at least one zero piece, hence the increment. A
            // second gap is refused, as the zeros could be shared out in several ways.
            if (at(p_) == ':') {
                if (compress_ != -1) return std::nullopt;
                ++p_;
                compress_ = ++piece_;
                continue;
            }
            unsigned value = 0;
            int length = 0;
            while (length < 4 && !eof() && hex_digit_value(at(p_)) >= 0) {
                value = value * 16 + static_cast<unsigned>(hex_digit_value(at(p_)));
                ++p_;
                ++length;
            }
            if (at(p_) == '.') {
                if (length == 0) return std::nullopt;
                p_ -= static_cast<size_t>(length);
                if (!embedded_ipv4()) return std::nullopt;
                break;
            }
            if (at(p_) == ':') {
                ++p_;
                // "1:" ends here as an error, while in "1::" the second colon remains and opens
                // the gap in the next round.
                if (eof()) return std::nullopt;
            } else if (!eof()) {
                return std::nullopt;
            }
            a_[piece_++] = static_cast<uint16_t>(value);
        }
        if (!place_compressed()) return std::nullopt;
        return a_;
    }

private:
    // Gives a zero byte past the end, so the look-ahead above needs no bounds check of its own.
    char at(size_t k) const { return k < in_.size() ? in_[k] : '\0'; }
    bool eof() const { return p_ >= in_.size(); }

    // A dotted IPv4 address as the last two pieces.
    bool embedded_ipv4() {
        // The dotted address fills two pieces, so it can start at index 6 at the latest.
        if (piece_ > 6) return false;
        int seen = 0;
        while (!eof()) {
            int v4 = -1;
            if (seen > 0) {
                if (at(p_) == '.' && seen < 4)
                    ++p_;
                else
                    return false;
            }
            if (!is_digit(at(p_))) return false;
            // A digit after a leading 0 is refused, so "01" fails; testing against 255 at each
            // digit also keeps v4 from overflowing.
            while (is_digit(at(p_))) {
                int n = at(p_) - '0';
                if (v4 == -1)
                    v4 = n;
                else if (v4 == 0)
                    return false;
                else
                    v4 = v4 * 10 + n;
                if (v4 > 255) return false;
                ++p_;
            }
            a_[piece_] = static_cast<uint16_t>(a_[piece_] * 0x100 + v4);
            ++seen;
            if (seen == 2 || seen == 4) ++piece_;
        }
        return seen == 4;
    }

    // Moves the pieces after "::" to the end; without "::" all eight must be given.
    bool place_compressed() {
        if (compress_ == -1) return piece_ == 8;
        // For "1::2" the array starts 1, 0, 2 with compress_ 2 and piece_ 3, so one swap exchanges
        // a_[2] and a_[7]. Working from the back keeps the moved pieces in order and leaves zeros
        // in the gap.
        int swaps = piece_ - compress_;
        piece_ = 7;
        while (piece_ != 0 && swaps > 0) {
            std::swap(a_[piece_], a_[compress_ + swaps - 1]);
            --piece_;
            --swaps;
        }
        return true;
    }

    std::string_view in_;
    Ipv6Pieces a_{};
    int piece_ = 0, compress_ = -1;
    size_t p_ = 0;
};

// The first longest run of two or more zero pieces (it is written "::"), or -1.
int first_longest_zero_run(const Ipv6Pieces& a) {
    // Starting the best length at 1 rules out a single zero piece, and the strict comparison below
    // keeps the earlier of two equal runs.
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (a[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && a[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    return best;
}

std::string serialize_ipv6(const Ipv6Pieces& a) {
    const int best = first_longest_zero_run(a);
    static const char* digits = "0123456789abcdef";
    std::string out = "[";
    bool ignore_zero = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore_zero && a[i] == 0) continue;
        ignore_zero = false;
        if (best == i) {
            // Past the start, the piece before has already written one ':', so a single one
            // completes the "::". The pieces 1,0,0,2,0,0,3,4 come out as [1::2:0:0:3:4].
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        std::string h;
        unsigned v = a[i];
        // The body runs at least once, so a zero piece outside the chosen run is written as "0".
        do {
            h.insert(h.begin(), digits[v & 15]);
            v >>= 4;
        } while (v);
        out += h;
        if (i != 7) out += ':';
    }
    return out + "]";
}

std::optional<std::string> parse_ipv6(std::string_view in) {
    auto pieces = Ipv6Reader(in).read();
    if (!pieces) return std::nullopt;
    return serialize_ipv6(*pieces);
}

// One dotted part of an IPv4 address: decimal, 0x-hex or 0-octal.
std::optional<uint64_t> ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    // "0x7f" is 127 and "010" is 8, while "08" has no value because 8 is not an octal digit. A
    // bare "0x" leaves no digits and counts as 0.
    unsigned radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    uint64_t v = 0;
    for (char c : s) {
        int d = hex_digit_value(c);
        if (d < 0 || static_cast<unsigned>(d) >= radix) return std::nullopt;
        v = v * radix + static_cast<unsigned>(d);
        if (v > 0xffffffffull) v = 0x100000000ull;  // too large either way; keep from overflowing
    }
    return v;
}

// Returns at least one part even for empty text, which lets the callers use back() straight away.
// A trailing dot yields an empty last part.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '.') {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

bool ends_in_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    bool all_digits = !last.empty();
    for (char c : last) all_digits = all_digits && is_digit(c);
    return all_digits || ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<uint64_t> numbers;
    for (auto part : parts) {
        auto n = ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // The last number fills all the bytes the others leave. "127.1" has two numbers, so the last
    // may go up to 2^24 - 1, and 1 + (127 << 24) is written as 127.0.0.1.
    uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    uint64_t v = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
    return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." + std::to_string((v >> 8) & 255) +
           "." + std::to_string(v & 255);
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
    UErrorCode status = U_ZERO_ERROR;
    // Opened on first use and kept for the whole process. If opening fails, the null stays and
    // later calls return no value too.
    static UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    if (!idna) return std::nullopt;
    // Hyphen placement and DNS lengths are not checked by browsers.
    const uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                             UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    std::string out(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        // Reset for each try, since ICU functions return at once when given a status that already
        // holds a failure. After an overflow, n is the length needed, so the second buffer fits.
        status = U_ZERO_ERROR;
        int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                           static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<size_t>(n) + 1, '\0');
            continue;
        }
        // Faults in the domain text arrive in info.errors and not in status, so both must be
        // tested.
        if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return std::nullopt;
        out.resize(static_cast<size_t>(n));
        return out;
    }
    return std::nullopt;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Decodes a single pass: "%2541" gives "%41", whose '%' the domain byte check then
        // refuses. A '%' without two hex digits after it is copied as it is.
        if (s[i] == '%' && i + 2 < s.size() && hex_digit_value(s[i + 1]) >= 0 && hex_digit_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit_value(s[i + 1]) * 16 + hex_digit_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::optional<std::string> parse_special_host(std::string_view input) {
    std::string domain = utf8_lossy(percent_decode(input));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::nullopt;
    for (unsigned char c : *ascii)
        if (forbidden_domain_byte(c)) return std::nullopt;
    // Tested on the IDNA result because the mapping turns full-width digits into ASCII ones. A
    // numeric host that is no valid IPv4 address is an error, with no return to treating it as a
    // name.
    if (!ascii->empty() && ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : input) {
        if (forbidden_host_byte(c)) return std::nullopt;
        // Letter case and existing escapes stay as written; only bytes outside printable ASCII are
        // escaped, so 0xC3 becomes "%C3".
        if (c < 0x20 || c > 0x7e) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Keeps a URL that is wrong apart from one that is merely without a host, such as "mailto:a".
struct Parsed {
    bool failed = false;
    std::string host;  // empty: no host
};

Parsed parse_host(std::string_view input, bool special) {
    std::optional<std::string> host;
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return {true, {}};
        host = parse_ipv6(input.substr(1, input.size() - 2));
    } else {
        host = special ? parse_special_host(input) : parse_opaque_host(input);
    }
    if (!host) return {true, {}};
    return {false, *host};
}

bool is_slash(char c, bool special) { return c == '/' || (special && c == '\\'); }

Parsed parse(std::string_view url) {
    std::string s = clean_input(url);
    if (s.empty() || !is_alpha(s[0])) return {true, {}};
    size_t i = 1;
    while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
    if (i == s.size() || s[i] != ':') return {true, {}};
    std::string scheme;
    for (size_t k = 0; k < i; ++k) scheme += lower(s[k]);
    std::string_view rest = std::string_view(s).substr(i + 1);
    const bool file = scheme == "file";
    const bool special =
        file || scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
    auto end_of_authority = [&](std::string_view v) {
        size_t k = 0;
        while (k < v.size() && !is_slash(v[k], special) && v[k] != '?' && v[k] != '#') ++k;
        return k;
    };

    if (file) {
        if (rest.size() < 2 || !is_slash(rest[0], true) || !is_slash(rest[1], true)) return {};
        rest.remove_prefix(2);
        std::string_view buf = rest.substr(0, end_of_authority(rest));
        bool drive = buf.size() == 2 && is_alpha(buf[0]) && (buf[1] == ':' || buf[1] == '|');
        if (drive || buf.empty()) return {};
        Parsed h = parse_host(buf, true);
        // Compared after parse_host, so "LOCALHOST" is lower-cased by then and also counts as no
        // host.
        if (!h.failed && h.host == "localhost") h.host.clear();
        return h;
    }

    // Special schemes accept any number of slashes of either kind, even none: "https:example.com"
    // has the host example.com.
    if (special) {
        while (!rest.empty() && is_slash(rest[0], true)) rest.remove_prefix(1);
    } else {
        if (rest.size() < 2 || rest[0] != '/' || rest[1] != '/') return {};  // opaque path: no host
        rest.remove_prefix(2);
    }
    std::string_view authority = rest.substr(0, end_of_authority(rest));
    // The last '@' ends the credentials, so a password may contain one itself.
    size_t at = authority.rfind('@');
    std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (at != std::string_view::npos && host_port.empty()) return {true, {}};

    size_t colon = std::string_view::npos;
    bool in_brackets = false;
    // Colons inside brackets belong to the IPv6 address: in "[::1]:8080" only the one after ']'
    // starts the port.
    for (size_t k = 0; k < host_port.size(); ++k) {
        if (host_port[k] == '[')
            in_brackets = true;
        else if (host_port[k] == ']')
            in_brackets = false;
        else if (host_port[k] == ':' && !in_brackets) {
            colon = k;
            break;
        }
    }
    std::string_view host = host_port.substr(0, colon);
    if (colon != std::string_view::npos) {
        std::string_view port = host_port.substr(colon + 1);
        // The port is checked although it is not returned, because a bad one makes the whole URL
        // invalid. The limit is tested at each digit, so a long run cannot overflow; an empty port
        // passes.
        uint32_t value = 0;
        for (char c : port) {
            if (!is_digit(c)) return {true, {}};
            value = value * 10 + static_cast<uint32_t>(c - '0');
            if (value > 65535) return {true, {}};
        }
    }
    if (host.empty()) return special ? Parsed{true, {}} : Parsed{};
    return parse_host(host, special);
}

}  // namespace

std::optional<std::string> url_host(std::string_view url) {
    Parsed p = parse(url);
    if (p.failed || p.host.empty()) return std::nullopt;
    return p.host;
}

// The fallback is the text exactly as passed in, without the trimming that parse applies to its
// own copy.
std::string url_host_or_url(std::string_view url) {
    auto host = url_host(url);
    return host ? *host : std::string(url);
}

}  // namespace ormalux::records
