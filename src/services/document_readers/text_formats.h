#pragma once
// Readers of the documents that are not archives: PDF (poppler), HTML
// (gumbo) and RTF (our own reader), each over the whole file in memory.
#include <string>
#include <string_view>

#include "util/result.h"

namespace ormalux::services::document_readers {

// Splits at every run of White_Space characters, drops the empty pieces and
// joins the rest with one space. Ill-formed UTF-8 is left as it is.
std::string collapse_whitespace(std::string_view text);

// The plain text of an RTF document, whitespace collapsed. Groups nest: a
// destination that is not text (font and colour tables, style sheet, info,
// pictures, objects, field instructions, and every "\*" destination) is
// skipped together with the groups inside it. Hexadecimal escapes and raw
// 8-bit bytes are decoded through the document's code page ("\ansicpg",
// 1252 when absent), "\uN" gives its character and skips the "\ucN"
// fallback characters after it, and escaped braces and backslashes are
// text. Cannot fail.
std::string rtf_to_text(std::string_view rtf);

// The reader of each kind; the errors are the texts the indexer reports.
Result<std::string> read_pdf(std::string_view bytes);
Result<std::string> read_html(std::string_view bytes);
Result<std::string> read_rtf(std::string_view bytes);

}  // namespace ormalux::services::document_readers
