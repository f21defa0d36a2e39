#include "services/rag/extract.h"

#include <string_view>

#include "services/document_readers/document_readers.h"
#include "services/rag/scan.h"
#include "util/files.h"
#include "util/utf8.h"

namespace ormalux::services::rag {

namespace {

bool is_plain_text(std::string_view ext) {
    return ext == "md" || ext == "py" || ext == "txt" || ext == "json" || ext == "csv";
}

bool is_reader_kind(std::string_view ext) {
    return ext == "pdf" || ext == "htm" || ext == "html" || ext == "rtf" || ext == "docx" || ext == "pptx" ||
           ext == "xls" || ext == "xlsx" || ext == "zip";
}

}  // namespace

Result<std::string> extract_text(const std::filesystem::path& file) {
    const std::string ext = document_extension(file.filename().native()).value_or("");
    if (is_plain_text(ext)) {
        auto bytes = read_file(file);
        if (!bytes) return err("Could not read file: " + bytes.error());
        return utf8_lossy(*bytes);
    }
    if (is_reader_kind(ext)) return document_readers::extract(file);
    return err("Unsupported file type: ." + ext);
}

}  // namespace ormalux::services::rag
