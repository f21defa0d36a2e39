#include "services/rag/extract.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <vector>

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

constexpr size_t kPieceBytes = 1u << 20;

Status<> refuse_mostly_nul(uint64_t nuls, uint64_t seen) {
    if (nuls > seen / 2) return err("Refused: the file is mostly NUL bytes, not text");
    return ok_status();
}

// Counts the file's NUL bytes to its end. The first read's bytes stay in
// `head`: when the file ended within them (most documents do) they are its
// whole content, `whole` is set and the file is not read again; otherwise it
// is read again from its start.
Status<> count_nul_bytes(int fd, uint64_t size, std::string& head, bool& whole) {
    char buf[1 << 16];
    head.resize(static_cast<size_t>(std::min<uint64_t>(size + 1, sizeof buf)));
    uint64_t nuls = 0, seen = 0;
    for (char* into = head.data();; into = buf) {
        const size_t room = into == buf ? sizeof buf : head.size();
        ssize_t n = sys::read_some(fd, into, room);
        if (n < 0) return err("Could not read file: " + sys::errno_text(errno));
        if (n == 0) {
            if (into != buf) head.clear();  // an empty file
            whole = seen == head.size();
            break;
        }
        if (into != buf) head.resize(static_cast<size_t>(n));
        seen += static_cast<uint64_t>(n);
        nuls += static_cast<uint64_t>(std::count(into, into + n, '\0'));
        if (seen > document_readers::kMaxFileBytes) return err(document_readers::file_too_large_text());
    }
    ORMA_TRY(refuse_mostly_nul(nuls, seen));
    if (!whole && ::lseek(fd, 0, SEEK_SET) != 0) return err("Could not read file: " + sys::errno_text(errno));
    return ok_status();
}

// Where a piece can end so that decoding it alone gives what decoding the
// whole would: before the last byte that is not a continuation byte, when
// the sequence it starts may go on in the next read. A U+FFFD never covers
// such a byte, so the bytes before it decode the same either way.
size_t safe_cut(std::string_view bytes) {
    const size_t from = bytes.size() > 4 ? bytes.size() - 4 : 0;
    for (size_t i = bytes.size(); i > from; --i)
        if ((static_cast<unsigned char>(bytes[i - 1]) & 0xc0) != 0x80) return i - 1;
    return bytes.size();  // four continuation bytes: no sequence reaches past them
}

}  // namespace

Result<PlainTextStream> PlainTextStream::open(const std::filesystem::path& file) {
    // O_NONBLOCK changes nothing for a regular file, and keeping it spares
    // two calls a file.
    struct stat st {};
    auto fd = sys::open_regular(file, O_RDONLY | O_NONBLOCK, 0, &st);
    ORMA_TRY_WITH(fd, "Could not read file: ");
    if (static_cast<uint64_t>(st.st_size) > document_readers::kMaxFileBytes)
        return err(document_readers::file_too_large_text());
    // A sparse or binary file is not text: its "chunks" would only cost
    // embedding requests.
    std::string head;
    bool whole = false;
    ORMA_TRY(count_nul_bytes(fd->get(), static_cast<uint64_t>(st.st_size), head, whole));
    PlainTextStream stream(std::move(*fd), static_cast<uint64_t>(st.st_size));
    if (whole) stream.whole_ = std::move(head);
    return stream;
}

Result<std::optional<std::string>> PlainTextStream::next() {
    if (ended_) return std::optional<std::string>();
    if (whole_) {
        ended_ = true;
        std::string bytes = std::move(*whole_);
        if (bytes.empty()) return std::optional<std::string>();
        return std::optional<std::string>(is_valid_utf8(bytes) ? std::move(bytes) : utf8_lossy(bytes));
    }
    std::string bytes = std::move(carry_);
    carry_.clear();
    const size_t had = bytes.size();
    // Up to 1 MiB, but no more than what is left of the file as it was
    // opened (a small file costs a small buffer), and never less than 64 KiB
    // (a file that grows while it is read is still read in large pieces).
    const size_t want =
        static_cast<size_t>(std::clamp<uint64_t>(size_ - std::min(size_, total_) + 1, 1u << 16, kPieceBytes));
    bytes.resize(had + want);
    ssize_t n = sys::read_some(fd_.get(), bytes.data() + had, want);
    if (n < 0) return err("Could not read file: " + sys::errno_text(errno));
    total_ += static_cast<uint64_t>(n);
    if (total_ > document_readers::kMaxFileBytes) return err(document_readers::file_too_large_text());
    bytes.resize(had + static_cast<size_t>(n));
    if (n == 0) {
        ended_ = true;
        if (bytes.empty()) return std::optional<std::string>();
        return std::optional<std::string>(utf8_lossy(bytes));
    }
    const size_t cut = safe_cut(bytes);
    carry_.assign(bytes, cut);
    bytes.resize(cut);
    return std::optional<std::string>(is_valid_utf8(bytes) ? std::move(bytes) : utf8_lossy(bytes));
}

Status<> refuse_mostly_nul(std::string_view content) {
    return refuse_mostly_nul(static_cast<uint64_t>(std::count(content.begin(), content.end(), '\0')), content.size());
}

bool is_plain_text_file(const std::filesystem::path& file) {
    return is_plain_text(document_extension(file.filename().native()).value_or(""));
}

Result<std::string> extract_text(const std::filesystem::path& file, std::stop_token stop) {
    const std::string ext = document_extension(file.filename().native()).value_or("");
    if (is_plain_text(ext)) {
        ORMA_ASSIGN_OR_RETURN(auto stream, PlainTextStream::open(file));
        std::string text;
        for (;;) {
            ORMA_ASSIGN_OR_RETURN(auto piece, stream.next());
            if (!piece) return text;
            text += *piece;
        }
    }
    if (is_reader_kind(ext)) return document_readers::extract(file, std::move(stop));
    return err("Unsupported file type: ." + ext);
}

}  // namespace ormalux::services::rag
