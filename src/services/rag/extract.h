#pragma once
// Text extraction: the one entry the re-index calls for every listed
// document. The plain-text kinds (md, py, txt, json, csv) are read here; every
// other listed kind goes to services/document_readers, so a new reader never
// changes the re-index.
#include <filesystem>
#include <string>

#include "util/result.h"

namespace ormalux::services::rag {

// The document's text, or one plain error text: "Unsupported file type:
// .{ext}" (the lower-cased extension, empty when there is none), "Could not
// read file: {}", or a reader's own text. Plain text is decoded as UTF-8 with
// U+FFFD for ill-formed bytes and otherwise returned unchanged (a byte-order
// mark stays, nothing is trimmed, an empty file gives ""); a file over the
// size cap ("Refused: the file is larger than {} MiB") or one whose bytes are
// mostly NUL ("Refused: the file is mostly NUL bytes, not text") is refused.
Result<std::string> extract_text(const std::filesystem::path& file);

}  // namespace ormalux::services::rag
