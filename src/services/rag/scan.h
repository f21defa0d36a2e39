#pragma once
// The document scan: a depth-first walk of a corpus's docs folder in the file
// system's order, listing every file whose extension is one of the fourteen
// that extraction reads, each read whole and fingerprinted with SHA-256, and
// marked `indexed` when the docs table holds the same content for its path.
//
// Links are followed inside docs/ only: a link whose target lies outside the
// canonical docs folder is not listed (it would pull any readable file of the
// user into the corpus), and a folder already entered (same device and inode)
// is not entered again, so link cycles end.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/retrieval_answers.h"
#include "services/rag/store.h"
#include "util/result.h"

namespace ormalux::services::rag {

// The extension as the scan and extraction take it: the text after the last
// "." of the file name; none without a "." or when the only "." is the first
// character, or when the name is not valid UTF-8; "" for a trailing ".".
// Only A-Z are lower-cased.
std::optional<std::string> document_extension(std::string_view file_name);
// Whether the lower-cased extension is one of md py txt csv xls zip pdf htm
// rtf json xlsx docx pptx html.
bool is_listed_extension(std::string_view lower_ext);

struct ScannedDoc {
    records::RagDocRecord record;  // docId and relPath only when unreadable
    std::filesystem::path file;    // the native path (relPath is lossy UTF-8)
    // Set for a listed file whose metadata or content could not be read: it is
    // reported, not fatal, and its stored rows are kept.
    std::optional<std::string> read_error;
};

struct ScanResult {
    std::vector<ScannedDoc> docs;  // in walk order
};

// Walks `docs_root`; a missing folder gives nothing. The only fatal failures
// are a docs folder that cannot be listed ("Failed to read {}: {}") and a
// failing listing step ("dir entry failed: {}"); a file whose metadata or
// content cannot be read is listed with its `read_error` ("metadata failed
// for {}: {}", "read failed for {}: {}"), a sub-folder that cannot be listed
// likewise ("Failed to read {}: {}").
Status<> walk_corpus_files(const std::filesystem::path& docs_root, ScanResult& out);

// The walk, then the indexed flags from "SELECT rel_path, content_hash FROM
// docs" ("docs prepare failed: {}", "docs row failed: {}").
Result<ScanResult> scan_corpus_docs(const std::filesystem::path& docs_root, const CorpusDb& db);

}  // namespace ormalux::services::rag
