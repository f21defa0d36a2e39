/*
 * Answers a request for a legal document with a status, a body and the matching header values. The
 * path is decoded, resolved and compared with the legal folder before the file is opened, and the
 * size is then taken from the open descriptor. That size drives the choice between the whole file
 * (200), a part (206) and an unsatisfiable range (416). Failures up to the size query give 403, a
 * failed or short read gives 500.
 */
#include "page/legal_assets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>

#include "page/embedded_assets.h"
#include "util/sys.h"
#include "util/text.h"

namespace ormalux::page {
namespace fs = std::filesystem;

namespace {

// Decoded bytes are not looked at again, so "%252e" becomes "%2e" and not ".".
Result<std::string> percent_decode_once(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        if (i + 2 >= in.size()) return err("malformed escape");
        int hi = hex_digit_value(in[i + 1]), lo = hex_digit_value(in[i + 2]);
        if (hi < 0 || lo < 0) return err("malformed escape");
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::optional<std::string> canonical(const std::string& path) {
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

std::optional<uint64_t> parse_u64(std::string_view s) {
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be digits and fit 64 bits: "12x", "-1" and an overflowing number all
    // give nullopt.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

fs::path legal_folder(const fs::path& resource_dir) { return resource_dir / "assets" / "legal"; }

Result<fs::path> resolve_legal_file(const fs::path& resource_dir, std::string_view url_path) {
    // Only the address's own slash goes; the file path brings its own, as in "/%2Fopt%2Fa.pdf",
    // which decodes to "/opt/a.pdf".
    if (!url_path.empty() && url_path.front() == '/') url_path.remove_prefix(1);
    ORMA_ASSIGN_OR_RETURN(auto decoded, percent_decode_once(url_path));
    // realpath takes a C string and would stop at the NUL, resolving a shorter path than the one
    // decoded.
    if (decoded.find('\0') != std::string::npos) return err("NUL in path");
    if (decoded.empty() || decoded.front() != '/') return err("not an absolute path");

    // The folder is resolved as well, since the resource directory may itself be reached through a
    // symbolic link and the prefixes would then differ.
    auto root = canonical(legal_folder(resource_dir).string());
    if (!root) return err("no legal folder");
    auto target = canonical(decoded);
    if (!target) return err("no such file");
    // The slash keeps a sibling such as "legal-old" from passing as part of "legal", and refuses
    // the folder itself.
    std::string prefix = *root + "/";
    if (target->compare(0, prefix.size(), prefix) != 0) return err("outside the legal folder");
    return fs::path(*target);
}

RangeChoice choose_range(std::optional<std::string_view> header, uint64_t size) {
    if (!header) return {};
    std::string_view h = trim_spaces_and_tabs(*header);
    constexpr std::string_view kUnit = "bytes=";
    if (h.substr(0, kUnit.size()) != kUnit) return {};
    h = trim_spaces_and_tabs(h.substr(kUnit.size()));
    if (h.find(',') != std::string_view::npos) return {};
    size_t dash = h.find('-');
    if (dash == std::string_view::npos) return {};
    std::string_view a = trim_spaces_and_tabs(h.substr(0, dash)), b = trim_spaces_and_tabs(h.substr(dash + 1));

    if (a.empty()) {  // the last n bytes
        auto n = parse_u64(b);
        if (!n) return {};
        if (*n == 0 || size == 0) return {RangeVerdict::Unsatisfiable, {}};
        // "bytes=-500" gives 500-999 for a file of 1,000 bytes and 0-299 for one of 300.
        uint64_t take = std::min(*n, size);
        return {RangeVerdict::Partial, {size - take, size - 1}};
    }
    auto first = parse_u64(a);
    if (!first) return {};
    // Guards against wrapping below zero; an empty file is then reported unsatisfiable further
    // down.
    uint64_t last = size == 0 ? 0 : size - 1;
    if (!b.empty()) {
        auto l = parse_u64(b);
        // A reversed range counts as malformed, and this is tested before the size: "bytes=900-5"
        // on 100 bytes yields the whole file, not 416.
        if (!l || *l < *first) return {};
        last = std::min(*l, last);
    }
    if (*first >= size) return {RangeVerdict::Unsatisfiable, {}};
    return {RangeVerdict::Partial, {*first, last}};
}

AssetResponse serve_legal_asset(const fs::path& resource_dir, std::string_view url_path,
                                std::optional<std::string_view> range_header) {
    AssetResponse refused;  // 403, nothing read
    auto file = resolve_legal_file(resource_dir, url_path);
    if (!file) return refused;

    // The resolved path holds no symbolic link, so one found as its last component appeared since;
    // O_NOFOLLOW asks for the open to fail then.
    auto opened = sys::open_regular(*file, O_RDONLY | O_NOFOLLOW);
    if (!opened) return refused;
    const int fd = opened->get();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return refused;
    uint64_t size = static_cast<uint64_t>(st.st_size);
    RangeChoice choice = choose_range(range_header, size);

    AssetResponse r;
    r.content_type = std::string(content_type_for(file->string()));
    if (choice.verdict == RangeVerdict::Unsatisfiable) {
        r.status = 416;
        r.content_range = "bytes */" + std::to_string(size);
        return r;
    }
    uint64_t first = 0, count = size;
    if (choice.verdict == RangeVerdict::Partial) {
        first = choice.range.first;
        // Both ends are inclusive: 500-999 is 500 bytes.
        count = choice.range.last - choice.range.first + 1;
        r.content_range = "bytes " + std::to_string(choice.range.first) + "-" + std::to_string(choice.range.last) +
                          "/" + std::to_string(size);
    }
    auto body = sys::pread_range(fd, static_cast<off_t>(first), static_cast<off_t>(first + count));
    // A file that shrank after fstat would give fewer bytes than the range header announces.
    if (!body || body->size() != count) {
        AssetResponse failed;
        failed.status = 500;
        return failed;
    }
    r.body = std::move(*body);
    r.status = choice.verdict == RangeVerdict::Partial ? 206 : 200;
    return r;
}

}  // namespace ormalux::page
