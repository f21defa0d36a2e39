#include "services/rag/extract.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "services/document_readers/document_readers.h"
#include "services/document_readers/limits.h"
#include "services/rag/scan.h"
#include "util/sys.h"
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

// A plain-text file, refused unread when it is over the size cap and after
// reading when most of its bytes are NUL (a sparse or binary file, not text:
// its "chunks" would only cost embedding requests).
Result<std::string> read_plain_text(const std::filesystem::path& file) {
    auto fd = sys::open_regular(file, O_RDONLY);
    if (!fd) return err("Could not read file: " + fd.error().text);
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return err("Could not read file: " + sys::errno_text(errno));
    if (static_cast<uint64_t>(st.st_size) > document_readers::kMaxFileBytes)
        return err(document_readers::file_too_large_text());
    std::string bytes;
    bytes.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        ssize_t n = sys::read_some(fd->get(), buf, sizeof buf);
        if (n < 0) return err("Could not read file: " + sys::errno_text(errno));
        if (n == 0) break;
        if (bytes.size() + static_cast<size_t>(n) > document_readers::kMaxFileBytes)
            return err(document_readers::file_too_large_text());
        bytes.append(buf, static_cast<size_t>(n));
    }
    const size_t nuls = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\0'));
    if (nuls > bytes.size() / 2) return err("Refused: the file is mostly NUL bytes, not text");
    return utf8_lossy(bytes);
}

}  // namespace

Result<std::string> extract_text(const std::filesystem::path& file) {
    const std::string ext = document_extension(file.filename().native()).value_or("");
    if (is_plain_text(ext)) return read_plain_text(file);
    if (is_reader_kind(ext)) return document_readers::extract(file);
    return err("Unsupported file type: ." + ext);
}

}  // namespace ormalux::services::rag
