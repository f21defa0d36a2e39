#pragma once
// The format readers of document retrieval: every document kind that is not
// plain text (pdf, htm, html, rtf, docx, pptx, xls, xlsx, zip). The re-index
// reaches them only through services/rag/extract.h, which reads the plain-text
// kinds itself and hands every other listed kind to `extract`; adding or
// changing a reader therefore never touches the re-index.
#include <filesystem>
#include <stop_token>
#include <string>

#include "util/result.h"

namespace ormalux::services::document_readers {

// The text of one document, picked by the file's extension (ASCII
// lower-cased), or one plain error text that the re-index records as the
// document's failure reason: "Could not read file: {}" when the file cannot be
// read, "Unsupported file type: .{}" for a kind without a reader, or the
// reader's own text ("PDF has no extractable text layer (may be a scanned
// image)", ...). Never throws; a document that crashes or overruns a reader
// is reported as that document's error, not as the caller's. A stop of
// `stop` ends the reading at once: "Extraction stopped: the program is
// closing".
Result<std::string> extract(const std::filesystem::path& file, std::stop_token stop = {});

}  // namespace ormalux::services::document_readers
