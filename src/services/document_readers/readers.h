#pragma once
// The document readers as pure functions over a file's bytes: the reader is
// chosen by the file's extension, and the answer is the text or the error
// text the indexer reports. These run inside the extractor process
// (extractor.h), never in the program itself.
#include <string>
#include <string_view>

#include "util/result.h"

namespace ormalux::services::document_readers {

// The extension of a file name, ASCII letters lower-cased: the text after
// the last "."; empty when there is none or the name's only "." is its first
// character. Folders are separated by "/" (and by "\" too when asked, for
// names stored in archives).
std::string extension_of(std::string_view name, bool backslash_separates = false);

// The text of a document of a kind these readers read (lower-case pdf, htm,
// html, rtf, docx, pptx, xls, xlsx, zip); "Unsupported file type: .{}" for any
// other kind.
Result<std::string> read_document(std::string_view extension, std::string_view bytes);

}  // namespace ormalux::services::document_readers
