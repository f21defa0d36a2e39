#pragma once
// DOCX and PPTX documents: ZIP archives of XML parts. The text of a part is
// read paragraph by paragraph; the runs of one paragraph join without a
// separator (a word split over two runs stays one word), a tab element gives
// a tab and a break a line feed, and paragraphs are separated by line feeds.
// Entities are decoded by the XML parser.
#include <string>
#include <string_view>
#include <vector>

#include "services/document_readers/archive.h"
#include "util/result.h"

namespace ormalux::services::document_readers {

// The paragraph texts of one XML part (paragraphs of elements named "p",
// text in elements named "t", whatever their namespace prefix), joined with
// line feeds; paragraphs without text are left out. The error is the parser's.
Result<std::string> xml_paragraph_text(std::string xml);

// The names of the slide parts ("ppt/slides/slide*.xml") in presentation
// order: the order of ppt/presentation.xml's slide list, or, when that list
// cannot be read, by the number in the name.
std::vector<std::string> list_slide_entries(ZipArchive& archive);

Result<std::string> read_docx(std::string_view bytes);
Result<std::string> read_pptx(std::string_view bytes);

}  // namespace ormalux::services::document_readers
