/*
 * Maps a file name to its extension and an extension to the function that reads such a document,
 * whose text or error is passed back unchanged.
 */
#include "services/document_readers/readers.h"

#include "services/document_readers/office.h"
#include "services/document_readers/spreadsheet.h"
#include "services/document_readers/text_formats.h"
#include "services/document_readers/zip_reader.h"

namespace ormalux::services::document_readers {

std::string extension_of(std::string_view name, bool backslash_separates) {
    size_t slash = backslash_separates ? name.find_last_of("/\\") : name.rfind('/');
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    size_t dot = name.rfind('.');
    // Tested after the folders are cut off, so "docs/.profile" has no extension, while "a.tar.gz"
    // gives "gz".
    if (dot == std::string_view::npos || dot == 0) return "";
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

namespace {

struct Reader {
    std::string_view extension;
    Result<std::string> (*read)(std::string_view);
};

// A format is supported by having a row here; several extensions may share one reader.
constexpr Reader kReaders[] = {
    {"pdf", read_pdf},   {"htm", read_html},        {"html", read_html},        {"rtf", read_rtf}, {"docx", read_docx},
    {"pptx", read_pptx}, {"xls", read_spreadsheet}, {"xlsx", read_spreadsheet}, {"zip", read_zip},
};

}  // namespace

Result<std::string> read_document(std::string_view extension, std::string_view bytes) {
    // The comparison is exact: "DOCX" finds no row, so callers pass the lower-case form that
    // extension_of gives.
    for (const auto& r : kReaders)
        if (r.extension == extension) return r.read(bytes);
    return err("Unsupported file type: ." + std::string(extension));
}

}  // namespace ormalux::services::document_readers
