#include "services/rag/scan.h"

#include <sys/stat.h>

#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "util/files.h"
#include "util/hash.h"
#include "util/utf8.h"

namespace ormalux::services::rag {

namespace fs = std::filesystem;

namespace {

std::string path_text(const fs::path& p) { return utf8_lossy(p.native()); }

struct Walker {
    fs::path root;            // as given, for relative paths
    fs::path canonical_root;  // for the containment test of links
    std::set<std::pair<dev_t, ino_t>> entered;
    ScanResult& out;

    bool inside_root(const fs::path& p) const {
        std::error_code ec;
        fs::path target = fs::canonical(p, ec);
        if (ec) return true;  // a dangling link: its read fails below and is reported
        auto [r, t] = std::mismatch(canonical_root.begin(), canonical_root.end(), target.begin(), target.end());
        return r == canonical_root.end();
    }

    std::string rel_path_of(const fs::path& p) const {
        std::string rel;
        for (const auto& part : p.lexically_relative(root)) {
            if (!rel.empty()) rel += '/';
            rel += path_text(part);
        }
        return rel;
    }

    void add_unreadable(const fs::path& p, std::string reason) {
        records::RagDocRecord rec;
        rec.rel_path = rel_path_of(p);
        rec.doc_id = sha256_hex(rec.rel_path);
        out.docs.push_back({std::move(rec), p, std::move(reason)});
    }

    void add_file(const fs::path& p) {
        std::error_code ec;
        auto size = fs::file_size(p, ec);
        if (ec) return add_unreadable(p, "metadata failed for " + path_text(p) + ": " + ec.message());
        auto content = read_file(p);
        if (!content) return add_unreadable(p, "read failed for " + path_text(p) + ": " + content.error());
        records::RagDocRecord rec;
        rec.rel_path = rel_path_of(p);
        rec.doc_id = sha256_hex(rec.rel_path);
        rec.bytes = size;
        rec.content_hash = sha256_hex(*content);
        out.docs.push_back({std::move(rec), p, std::nullopt});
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
            std::error_code lec;
            const bool is_link = fs::is_symlink(fs::symlink_status(p, lec));
            if (is_link && !inside_root(p)) continue;
            struct stat st {};
            const bool readable = ::stat(p.c_str(), &st) == 0;
            if (readable && S_ISDIR(st.st_mode)) {
                if (!entered.insert({st.st_dev, st.st_ino}).second) continue;
                if (auto r = walk(p, false); !r) return r;
                continue;
            }
            auto ext = document_extension(p.filename().native());
            if (!ext || !is_listed_extension(*ext)) continue;
            add_file(p);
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
    fs::path canonical = fs::canonical(docs_root, ec);
    if (ec) canonical = docs_root;
    Walker w{docs_root, canonical, {}, out};
    w.entered.insert({st.st_dev, st.st_ino});
    return w.walk(docs_root, true);
}

Result<ScanResult> scan_corpus_docs(const fs::path& docs_root, const CorpusDb& db) {
    ScanResult out;
    ORMA_TRY(walk_corpus_files(docs_root, out));
    auto st = Statement::prepare(db, "SELECT rel_path, content_hash FROM docs");
    if (!st) return err("docs prepare failed: " + st.error());
    std::unordered_map<std::string, std::string> stored;
    for (;;) {
        int rc = st->step();
        if (rc == SQLITE_DONE) break;
        const char* path = rc == SQLITE_ROW ? st->text(0) : nullptr;
        const char* hash = rc == SQLITE_ROW ? st->text(1) : nullptr;
        if (!path || !hash) return err("docs row failed: " + db.error_text());
        stored.emplace(path, hash);
    }
    for (auto& d : out.docs) {
        if (d.read_error) continue;
        auto it = stored.find(d.record.rel_path);
        d.record.indexed = it != stored.end() && it->second == d.record.content_hash;
    }
    return out;
}

}  // namespace ormalux::services::rag
