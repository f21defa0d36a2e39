/*
 * Manages document collections on disk, one folder each under corpora, holding meta.json,
 * corpus.db and a docs folder. Operations that take an id go through corpus_dir, which checks the
 * id before it becomes part of a path. The presence of meta.json decides whether a folder is
 * listed or can be updated, and its embedDim gives the dimension the database is opened with.
 * Creation writes meta.json last and removes the folder when a step fails; deletion first tries to
 * take the corpus run lock.
 */
#include "services/rag/corpus.h"

#include <system_error>

#include "platform/opener.h"
#include "records/json/parse.h"
#include "services/rag/run_lock.h"
#include "services/rag/scan.h"
#include "services/rag/store.h"
#include "util/files.h"
#include "util/utf8.h"
#include "workspace/data_folder.h"

namespace ormalux::services::rag {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMetaFile = "meta.json";

// Whether the path's metadata can be read (a link is followed).
bool exists_no_throw(const fs::path& p) {
    // The error code is dropped, so a path whose status cannot be read counts as absent.
    std::error_code ec;
    return fs::exists(p, ec);
}

Result<json::Value> meta_value(std::string_view meta_text) {
    auto v = json::parse(meta_text);
    ORMA_TRY_WITH(v, "invalid_meta_json: ");
    return std::move(v).value();
}

}  // namespace

Result<fs::path> corpora_root(const fs::path& data_dir) {
    // An empty data_dir would otherwise give the relative path "corpora", which depends on the
    // current directory.
    if (data_dir.empty()) return err("Failed to resolve app data directory: no data folder is known");
    return data_dir / "corpora";
}

// The allowed characters exclude dots and slashes, so an accepted id always names a direct child
// of the corpora folder; "../../some_dir" has a valid length but fails on its first character.
// Upper case is refused as well.
Result<std::string> validate_corpus_id(std::string_view id) {
    if (id.size() < 12 || id.size() > 48)
        return err("invalid_corpus_id: length " + std::to_string(id.size()) + " out of range");
    for (char c : id)
        if (!((c >= '0' && c <= '9') || c == '_' || (c >= 'a' && c <= 'z')))
            return err("invalid_corpus_id: invalid characters");
    return std::string(id);
}

Result<fs::path> corpus_dir(const fs::path& data_dir, std::string_view id) {
    ORMA_ASSIGN_OR_RETURN(auto valid, validate_corpus_id(id));
    ORMA_ASSIGN_OR_RETURN(auto root, corpora_root(data_dir));
    return root / valid;
}

Result<uint32_t> read_meta_embed_dim(std::string_view meta_text) {
    ORMA_ASSIGN_OR_RETURN(auto v, meta_value(meta_text));
    const json::Value* dim = v.find("embedDim");
    // A value of another kind, such as the string "768", gets the same error as an absent field.
    if (!dim || dim->kind() != json::Value::Kind::U64) return err("invalid_meta_json: missing embedDim");
    // A wider value would silently become another dimension.
    if (dim->as_u64() > UINT32_MAX)
        return err("invalid_meta_json: embedDim " + std::to_string(dim->as_u64()) + " out of range");
    // The check above keeps the value within 4294967295; without it 4294967296 would wrap to 0.
    return static_cast<uint32_t>(dim->as_u64());
}

Result<std::string> read_meta_embed_model(std::string_view meta_text) {
    ORMA_ASSIGN_OR_RETURN(auto v, meta_value(meta_text));
    const json::Value* model = v.find("embedModel");
    if (!model || !model->is_string()) return err("invalid_meta_json: missing embedModel");
    return model->as_string();
}

Result<std::string> read_meta(const fs::path& corpus_folder) {
    auto text = read_file(corpus_folder / kMetaFile);
    ORMA_TRY_WITH(text, "Failed to read meta: ");
    // Strict here, unlike the listing, which replaces bad bytes so that a damaged collection can
    // still be shown.
    if (!is_valid_utf8(*text)) return err("Failed to read meta: stream did not contain valid UTF-8");
    return std::move(text).value();
}

Result<std::string> rag_init_dir(const fs::path& data_dir) {
    ORMA_ASSIGN_OR_RETURN(auto root, corpora_root(data_dir));
    std::error_code ec;
    create_private_directories(root, ec);
    if (ec) return err("Failed to create corpora dir: " + ec.message());
    return path_text(root);
}

Result<std::vector<records::CorpusListEntry>> rag_list_corpora(const fs::path& data_dir) {
    ORMA_ASSIGN_OR_RETURN(auto root, corpora_root(data_dir));
    std::vector<records::CorpusListEntry> out;
    std::error_code ec;
    // Before the first corpus is created there may be no root folder; that is an empty list, not
    // an error.
    if (!fs::exists(root, ec)) return out;
    fs::directory_iterator it(root, ec), end;
    if (ec) return err("Failed to read corpora dir: " + ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        // A separate error code per entry, so one unreadable entry is skipped without ending the
        // loop over the others.
        std::error_code sec;
        if (!fs::is_directory(it->path(), sec) || sec) continue;  // follows a link to a folder
        std::string name = utf8_lossy(it->path().filename().native());
        // Skips foreign folders. A name that was not valid UTF-8 now contains U+FFFD and fails
        // too, so every listed id matches its folder name exactly.
        if (!validate_corpus_id(name)) continue;
        // A meta file that cannot be read still lists its collection, whose
        // documents and index are still there: the page shows it as damaged.
        auto meta = read_file(it->path() / kMetaFile);
        if (!meta && !fs::exists(it->path() / kMetaFile, sec)) continue;
        out.push_back({std::move(name), meta ? utf8_lossy(*meta) : std::string()});
    }
    return out;
}

Result<OpenedCorpus> open_corpus(const fs::path& data_dir, std::string_view id) {
    OpenedCorpus c;
    ORMA_ASSIGN_OR_RETURN(c.folder, corpus_dir(data_dir, id));
    ORMA_ASSIGN_OR_RETURN(c.meta, read_meta(c.folder));
    ORMA_ASSIGN_OR_RETURN(c.dim, read_meta_embed_dim(c.meta));
    return c;
}

Status<> rag_create_corpus(const fs::path& data_dir, std::string_view id, std::string_view meta_raw) {
    ORMA_ASSIGN_OR_RETURN(auto dir, corpus_dir(data_dir, id));
    if (exists_no_throw(dir)) return err("corpus_already_exists");
    // Checked before anything is created, so a bad meta text leaves no folder behind.
    ORMA_ASSIGN_OR_RETURN(auto dim, read_meta_embed_dim(meta_raw));

    std::error_code ec;
    create_private_directories(dir / "docs", ec);
    // Removes the whole folder, which was found absent above. It uses its own error code because
    // ec must keep the original failure for the message built after the undo.
    auto undo = [&] {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    };
    if (ec) {
        undo();
        return err("Failed to create corpus docs dir: " + ec.message());
    }
    // The dimension comes from the same text that is stored as meta.json below, so the database
    // and the meta file start out in agreement.
    auto db = bootstrap_corpus_db(dir / "corpus.db", dim);
    if (!db) {
        undo();
        return err("Failed to bootstrap corpus DB: " + db.error());
    }
    // Written last: rag_list_corpora skips a folder without meta.json, so a corpus is not listed
    // until its docs folder and database exist.
    if (auto w = write_file_atomic(dir / kMetaFile, meta_raw); !w) {
        undo();
        return err("Failed to write corpus meta: " + w.error());
    }
    return ok_status();
}

Status<> rag_update_meta(const fs::path& data_dir, std::string_view id, std::string_view meta_raw) {
    ORMA_ASSIGN_OR_RETURN(auto dir, corpus_dir(data_dir, id));
    // Tests the meta file rather than the folder, so an update never creates a meta.json that was
    // not there.
    if (!exists_no_throw(dir / kMetaFile)) return err("corpus_not_found");
    // Must run before the write, which replaces the file; a failure here ends the update with
    // meta.json not yet rewritten.
    ORMA_TRY_WITH(workspace::set_aside_unreadable(dir / kMetaFile), "Failed to update corpus meta: ");
    ORMA_TRY_WITH(write_file_atomic(dir / kMetaFile, meta_raw), "Failed to update corpus meta: ");
    return ok_status();
}

Status<> rag_delete_corpus(const fs::path& data_dir, std::string_view id) {
    ORMA_ASSIGN_OR_RETURN(auto dir, corpus_dir(data_dir, id));
    if (!exists_no_throw(dir)) return err("corpus_not_found");
    // Held while the folder goes, so no run starts on a half-removed corpus.
    std::string why;
    auto lock = CorpusRunLock::try_take(dir, why);
    // No lock and an empty reason means another run holds it, and the delete is refused. When a
    // reason is given, the lock could not be taken for some other cause, and the delete goes ahead
    // without it.
    if (!lock && why.empty())
        return err("reindex_already_running: A re-index of this corpus is running; delete it once the run has ended.");
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec) return err("Failed to delete corpus: " + ec.message());
    return ok_status();
}

Status<> rag_reveal_in_explorer(const fs::path& data_dir, std::string_view id) {
    ORMA_ASSIGN_OR_RETURN(auto dir, corpus_dir(data_dir, id));
    const fs::path docs = dir / "docs";
    // The docs folder itself is required, so a corpus folder that has lost it also answers
    // corpus_not_found.
    if (!exists_no_throw(docs)) return err("corpus_not_found");
    ORMA_TRY_WITH(platform::folder_opener().reveal_folder(docs), "Failed to open Explorer: ");
    return ok_status();
}

Result<std::vector<records::RagDocRecord>> rag_scan_docs(const fs::path& data_dir, std::string_view id) {
    ORMA_ASSIGN_OR_RETURN(auto corpus, open_corpus(data_dir, id));
    const fs::path& dir = corpus.folder;
    // The same call that creates the database for a new corpus opens it here, so the dimension
    // must come from this corpus's own meta.json.
    auto db = bootstrap_corpus_db(dir / "corpus.db", corpus.dim);
    ORMA_TRY_WITH(db, "Failed to open corpus DB: ");
    ORMA_ASSIGN_OR_RETURN(auto scan, scan_corpus_docs(dir / "docs", *db));
    // Every file of a listed kind, those the re-index refuses or cannot read
    // included (not indexed, and with an empty content hash when their
    // content was not read); the re-index reports why. Each row leaves the
    // scan as it joins the answer, so the two are not held whole at once.
    std::vector<records::RagDocRecord> out;
    out.reserve(scan.docs.size());
    // Removing each entry from the front right after its record is moved frees the rest of that
    // entry at once.
    for (; !scan.docs.empty(); scan.docs.pop_front()) out.push_back(std::move(scan.docs.front().record));
    return out;
}

}  // namespace ormalux::services::rag
