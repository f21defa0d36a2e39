#include "services/rag/scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "services/document_readers/limits.h"
#include "services/rag/extract.h"
#include "util/files.h"
#include "util/hash.h"
#include "util/sys.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace ormalux::services::rag {

namespace fs = std::filesystem;

namespace {

// A name with each byte that is not UTF-8 written as \xHH, so two names that
// differ only there read differently in a message.
std::string escaped_name(std::string_view name) {
    std::string out;
    const char* p = name.data();
    const char* end = p + name.size();
    while (p < end) {
        size_t len = utf8_sequence_length(p, end);
        if (len == 0) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(*p));
            out += hex;
            ++p;
            continue;
        }
        out.append(p, len);
        p += len;
    }
    return out;
}

// SHA-256 of the content of the file open as `fd`, read in pieces so memory
// stays flat whatever its size; a file that grew past the cap while it was
// read is refused. When `keep` is given, the content is appended to it.
Result<std::string, std::pair<bool, std::string>> hash_file(int fd, std::vector<char>& buf, std::string* keep) {
    Sha256 sha;
    uint64_t total = 0;
    for (;;) {
        ssize_t n = sys::read_some(fd, buf.data(), buf.size());
        if (n < 0) return Err{std::pair{false, sys::errno_text(errno)}};
        if (n == 0) break;
        total += static_cast<uint64_t>(n);
        if (total > document_readers::kMaxFileBytes)
            return Err{std::pair{true, document_readers::file_too_large_text()}};
        const std::string_view piece(buf.data(), static_cast<size_t>(n));
        sha.update(piece);
        if (keep && total <= kKeptFileBytes) keep->append(piece);
    }
    return sha.hex_digest();
}

// A file the folder lists as regular, opened, and what fstat(2) says of it.
// O_NONBLOCK changes nothing for a regular file, and keeping it spares two
// calls a file. One that became a link since the listing is not followed
// here: the general way checks where it leads.
std::optional<std::pair<UniqueFd, struct stat>> open_listed_file(const fs::path& p) {
    struct stat st {};
    auto fd = sys::open_regular(p, O_RDONLY | O_NONBLOCK | O_NOFOLLOW, 0, &st);
    if (!fd) return std::nullopt;
    return std::pair{std::move(fd).value(), st};
}

std::string outside_text(const fs::path& target) {
    return "Refused: the link points outside the collection, to " + path_text(target);
}

struct Walker {
    fs::path root;            // as given, for relative paths
    fs::path canonical_root;  // for the containment test of links
    std::set<std::pair<dev_t, ino_t>> entered;
    ScanResult& out;
    std::vector<char> buffer;  // one for every file's hash, grown to the largest read (1 MiB at most)

    // The link's target when it lies outside the docs folder.
    std::optional<fs::path> target_outside_root(const fs::path& p) const {
        std::error_code ec;
        fs::path target = fs::canonical(p, ec);
        if (ec) return std::nullopt;  // a dangling link: its read fails below and is reported
        auto [r, t] = std::mismatch(canonical_root.begin(), canonical_root.end(), target.begin(), target.end());
        if (r == canonical_root.end()) return std::nullopt;
        return target;
    }

    std::string rel_path_of(const fs::path& p) const {
        std::string rel;
        for (const auto& part : p.lexically_relative(root)) {
            if (!rel.empty()) rel += '/';
            rel += path_text(part);
        }
        return rel;
    }

    void add_unreadable(const fs::path& p, std::string reason, bool refused = false, uint64_t bytes = 0) {
        records::RagDocRecord rec;
        rec.rel_path = rel_path_of(p);
        rec.doc_id = sha256_hex(rec.rel_path);
        rec.bytes = bytes;
        out.docs.push_back({std::move(rec), 0, std::move(reason), refused});
    }

    // `st` is what stat(2) said of `p`, or nullptr with `stat_errno` its
    // failure; `fd` the file open already, if it is.
    void add_file(const fs::path& p, const struct stat* st, int stat_errno, UniqueFd fd = {}) {
        const bool stated = st != nullptr;
        const uint64_t size = stated ? static_cast<uint64_t>(st->st_size) : 0;
        // A name that is not UTF-8 has no relPath of its own: two such names
        // would share one document. One that is UTF-8 is its own relPath.
        std::string rel_native = p.lexically_relative(root).native();
        if (!is_valid_utf8(rel_native))
            return add_unreadable(p, "Refused: the name " + escaped_name(rel_native) + " is not valid UTF-8", true,
                                  size);
        if (!stated)
            return add_unreadable(p, "metadata failed for " + path_text(p) + ": " + sys::errno_text(stat_errno));
        if (!S_ISREG(st->st_mode))
            return add_unreadable(p, "metadata failed for " + path_text(p) + ": not a regular file");
        if (size > document_readers::kMaxFileBytes)
            return add_unreadable(p, document_readers::file_too_large_text(), true, size);
        records::RagDocRecord rec;
        rec.rel_path = std::move(rel_native);
        rec.doc_id = sha256_hex(rec.rel_path);
        rec.bytes = size;
        const int64_t mtime_ns = static_cast<int64_t>(st->st_mtim.tv_sec) * 1'000'000'000 + st->st_mtim.tv_nsec;
        if (auto known = out.refusals.find(rec.rel_path); known != out.refusals.end() && known->second.bytes == size &&
                                                          known->second.mtime_ns == mtime_ns &&
                                                          is_file_refusal(known->second.reason)) {
            rec.content_hash = known->second.content_hash;
            out.docs.push_back({std::move(rec), mtime_ns, known->second.reason, false});
            return;
        }
        // A small plain-text file's content is kept while the budget lasts;
        // one that turns out larger than it was is not.
        const size_t kept_at = out.kept.size();
        const bool keep = size <= kKeptFileBytes && kept_at + size <= out.keep_budget && is_plain_text_file(p);
        if (!fd) {
            auto opened = sys::open_regular(p, O_RDONLY | O_NONBLOCK);
            if (!opened)
                return add_unreadable(p, "read failed for " + path_text(p) + ": " + opened.error().text, false, size);
            fd = std::move(*opened);
        }
        const size_t want = static_cast<size_t>(std::clamp<uint64_t>(size + 1, 1u << 12, 1u << 20));
        if (buffer.size() < want) buffer.resize(want);
        auto hash = hash_file(fd.get(), buffer, keep ? &out.kept : nullptr);
        const bool kept = keep && hash && out.kept.size() - kept_at == size;
        if (keep && !kept) out.kept.resize(kept_at);
        if (!hash) {
            auto [refused, why] = std::move(hash.error());
            if (refused) return add_unreadable(p, std::move(why), true, size);
            return add_unreadable(p, "read failed for " + path_text(p) + ": " + why, false, size);
        }
        rec.content_hash = std::move(*hash);
        out.docs.push_back({std::move(rec), mtime_ns, std::nullopt, false});
        if (kept) out.docs.back().kept_at = static_cast<uint32_t>(kept_at);
    }

    Status<> walk(const fs::path& folder, bool is_root) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec), end;
        if (ec) {
            std::string reason = "Failed to read " + path_text(folder) + ": " + ec.message();
            if (is_root) return err(std::move(reason));
            add_unreadable(folder, std::move(reason));
            return ok_status();
        }
        for (; it != end; it.increment(ec)) {
            if (ec) return err("dir entry failed: " + ec.message());
            const fs::path p = folder / it->path().filename();
            // The entry's type as the folder listed it: no call of its own.
            std::error_code lec;
            const bool is_link = it->is_symlink(lec);
            if (!is_link && it->is_regular_file(lec)) {
                auto ext = document_extension(p.filename().native());
                if (!ext || !is_listed_extension(*ext)) continue;
                // Its metadata come from the open file, with no look-up by
                // path of their own; one that cannot be opened so takes the
                // general way below, which says why.
                if (auto opened = open_listed_file(p)) {
                    add_file(p, &opened->second, 0, std::move(opened->first));
                    continue;
                }
            }
            struct stat st {};
            const bool readable = ::stat(p.c_str(), &st) == 0;
            const int stat_errno = errno;
            if (is_link)
                if (auto target = target_outside_root(p)) {
                    // Never read, but named: the user sees why it is missing.
                    auto ext = document_extension(p.filename().native());
                    if ((readable && S_ISDIR(st.st_mode)) || (ext && is_listed_extension(*ext)))
                        add_unreadable(p, outside_text(*target), true,
                                       readable && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0);
                    continue;
                }
            if (readable && S_ISDIR(st.st_mode)) {
                if (!entered.insert({st.st_dev, st.st_ino}).second) continue;
                if (auto r = walk(p, false); !r) return r;
                continue;
            }
            auto ext = document_extension(p.filename().native());
            if (!ext || !is_listed_extension(*ext)) continue;
            add_file(p, readable ? &st : nullptr, stat_errno);
        }
        if (ec) return err("dir entry failed: " + ec.message());
        return ok_status();
    }
};

}  // namespace

std::optional<std::string> document_extension(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string_view ext = name.substr(dot + 1);
    while (!ext.empty() && ext.back() == ' ') ext.remove_suffix(1);
    if (!is_valid_utf8(ext)) return std::nullopt;
    std::string lower(ext);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

bool is_listed_extension(std::string_view e) {
    static constexpr std::string_view kListed[] = {"md",  "py",  "txt",  "csv",  "xls",  "zip",  "pdf",
                                                   "htm", "rtf", "json", "xlsx", "docx", "pptx", "html"};
    for (auto k : kListed)
        if (k == e) return true;
    return false;
}

Status<> walk_corpus_files(const fs::path& docs_root, ScanResult& out) {
    std::error_code ec;
    struct stat st {};
    if (::stat(docs_root.c_str(), &st) != 0) return ok_status();  // no docs folder: nothing to list
    if (fs::is_symlink(fs::symlink_status(docs_root, ec))) {
        // The collection is the folder docs/ itself, not wherever a link
        // there points (a link to /etc would index /etc).
        fs::path target = fs::canonical(docs_root, ec);
        records::RagDocRecord rec;
        rec.rel_path = ".";
        rec.doc_id = sha256_hex(rec.rel_path);
        out.docs.push_back({std::move(rec), 0, outside_text(ec ? docs_root : target), true});
        return ok_status();
    }
    fs::path canonical = fs::canonical(docs_root, ec);
    if (ec) canonical = docs_root;
    Walker w{docs_root, canonical, {}, out};
    w.entered.insert({st.st_dev, st.st_ino});
    return w.walk(docs_root, true);
}

Result<ScanResult> scan_corpus_docs(const fs::path& docs_root, const CorpusDb& db, size_t keep_budget) {
    ScanResult out;
    out.keep_budget = keep_budget;
    ORMA_ASSIGN_OR_RETURN(out.refusals, read_refusals(db));
    ORMA_TRY(walk_corpus_files(docs_root, out));
    // The rows are matched as they are read, against the scan's own paths,
    // so a large corpus's paths and hashes are not held twice.
    std::unordered_map<std::string_view, ScannedDoc*> by_path;
    by_path.reserve(out.docs.size());
    for (auto& d : out.docs)
        if (!d.read_error) by_path.emplace(d.record.rel_path, &d);
    auto st = Statement::prepare(db, "SELECT rel_path, content_hash FROM docs");
    ORMA_TRY_WITH(st, "docs prepare failed: ");
    for (;;) {
        int rc = st->step();
        if (rc == SQLITE_DONE) break;
        const char* path = rc == SQLITE_ROW ? st->text(0) : nullptr;
        const char* hash = rc == SQLITE_ROW ? st->text(1) : nullptr;
        if (!path || !hash) return err("docs row failed: " + db.error_text());
        if (auto it = by_path.find(path); it != by_path.end()) {
            it->second->record.indexed = it->second->record.content_hash == hash;
            it->second->stored = true;
        }
    }
    return out;
}

}  // namespace ormalux::services::rag
