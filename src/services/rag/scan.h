#pragma once
// The document scan: a depth-first walk of a corpus's docs folder in the file
// system's order, listing every file whose extension is one of the fourteen
// that extraction reads, each read whole and fingerprinted with SHA-256, and
// marked `indexed` when the docs table holds the same content for its path.
//
// Links are followed inside docs/ only: a link whose target lies outside the
// canonical docs folder is never read (it would pull any readable file of the
// user into the corpus) but listed as refused when it names a folder or a
// listed kind, and a folder already entered (same device and inode) is not
// entered again, so link cycles end. A docs folder that is itself a link is
// refused the same way, as the one entry ".", and nothing below it is read.
// Content is hashed as a stream, and a file over the size cap
// (document_readers/limits.h) is refused unread. A file whose extraction
// failed before, with the same size and modification time, is listed with
// that failure again and not read (services/rag/refusals.h).
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/retrieval_answers.h"
#include "services/rag/refusals.h"
#include "services/rag/store.h"
#include "util/result.h"

namespace ormalux::services::rag {

// The extension as the scan and extraction take it: the text after the last
// "." of the file name, without the blanks that end the name ("notes.txt "
// is a txt file of its own, beside "notes.txt"); none without a "." or when
// the only "." is the first character, or when the name is not valid UTF-8;
// "" for a trailing ".". Only A-Z are lower-cased.
std::optional<std::string> document_extension(std::string_view file_name);
// Whether the lower-cased extension is one of md py txt csv xls zip pdf htm
// rtf json xlsx docx pptx html.
bool is_listed_extension(std::string_view lower_ext);

struct ScannedDoc {
    // docId, relPath and what is known of the size when unreadable; the
    // content hash is empty when the content was not read.
    // Its file is the docs folder joined with relPath: a file is read only
    // when its name is UTF-8, and then relPath is its path exactly.
    records::RagDocRecord record;
    int64_t mtime_ns = 0;  // the modification time before the content was read
    // Set for a listed file whose metadata or content could not be read, or
    // whose remembered extraction failure still stands: it is reported, not
    // fatal, and its stored rows are kept.
    std::optional<std::string> read_error;
    // The file is refused, never read: a link out of docs/, a name that is not
    // UTF-8, a file over the size cap. It is reported like an unreadable file,
    // but its stored rows go as a vanished file's do.
    bool refused = false;
    // The database holds rows under its docId: a docs row (found by the
    // scan), or chunks without one (found by the re-index). A document
    // without any has no earlier version to remove.
    bool stored = false;
    // Where its content starts in ScanResult::kept, or kNotKept. (A plain
    // number: it fits beside the flags, where an optional would make each of
    // a large corpus's records larger.)
    static constexpr uint32_t kNotKept = UINT32_MAX;
    uint32_t kept_at = kNotKept;
};

struct ScanResult {
    // In walk order; a deque, so that a corpus of many files never holds a
    // second, larger copy of its rows while they grow.
    std::deque<ScannedDoc> docs;
    RememberedRefusals refusals;  // as stored before the walk, which consults them
    // The contents of small plain-text files as the scan read them, one after
    // another (each record.bytes long), up to a budget the caller sets: the
    // re-index takes a new small file's text from here instead of opening
    // and reading it a second time.
    std::string kept;
    size_t keep_budget = 0;
};

// The largest file whose content a scan keeps: about one request's chunks.
// For a larger file a second read is a small share of its cost.
inline constexpr uint64_t kKeptFileBytes = 16u << 10;

// Walks `docs_root`, consulting out.refusals; a missing folder gives nothing. The only fatal failures
// are a docs folder that cannot be listed ("Failed to read {}: {}") and a
// failing listing step ("dir entry failed: {}"); a file whose metadata or
// content cannot be read is listed with its `read_error` ("metadata failed
// for {}: {}", "read failed for {}: {}"), a sub-folder that cannot be listed
// likewise ("Failed to read {}: {}"), and a refused file with a text that
// begins "Refused: ".
Status<> walk_corpus_files(const std::filesystem::path& docs_root, ScanResult& out);

// The remembered refusals, the walk, then the indexed and stored flags from
// "SELECT rel_path, content_hash FROM docs" ("docs prepare failed: {}", "docs row
// failed: {}").
// Keeps up to `keep_budget` bytes of small plain-text files' contents.
Result<ScanResult> scan_corpus_docs(const std::filesystem::path& docs_root, const CorpusDb& db, size_t keep_budget = 0);

}  // namespace ormalux::services::rag
