/*
 * Reads one document and writes the answer to standard output as a length header, the text and a
 * trailer with the peak memory. The file is checked for size, mapped, and its bytes are given to
 * the reader for its extension. Text, refusals and caught exceptions all leave through one lambda,
 * so the caller finds the same framing in each case and tells success from failure by the status.
 */
#include "services/document_readers/extractor.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>

#include "services/document_readers/extractor_answer.h"
#include "services/document_readers/limits.h"
#include "services/document_readers/readers.h"
#include "util/files.h"
#include "util/sys.h"

namespace ormalux::services::document_readers {

namespace fs = std::filesystem;

namespace {

long own_peak_rss_kib() {
    auto status = read_file("/proc/self/status");
    if (!status) return 0;
    auto at = status->find("VmHWM:");
    // Skips the six characters of "VmHWM:"; strtol passes over the blanks and stops at the unit.
    return at == std::string::npos ? 0 : std::strtol(status->c_str() + at + 6, nullptr, 10);
}

// The document mapped read-only: its bytes are the page cache's own, not a
// copy of them in freshly touched memory.
class MappedDocument {
public:
    static Result<MappedDocument> open(const fs::path& path) {
        auto fd = sys::open_regular(path, O_RDONLY);
        if (!fd) return err(fd.error().text);
        struct stat st {};
        if (::fstat(fd->get(), &st) != 0) return err(sys::errno_text(errno));
        MappedDocument doc;
        // mmap rejects a length of 0, so an empty file becomes an empty view with nothing to
        // unmap.
        if (st.st_size == 0) return doc;
        void* data =
            ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd->get(), 0);
        if (data == MAP_FAILED) return err(sys::errno_text(errno));
        // The mapping stays valid after the descriptor is closed.
        doc.data_ = data;
        doc.size_ = static_cast<size_t>(st.st_size);
        return doc;
    }
    MappedDocument(MappedDocument&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
    MappedDocument& operator=(MappedDocument&&) = delete;
    ~MappedDocument() {
        if (data_) ::munmap(data_, size_);
    }
    std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

private:
    MappedDocument() = default;
    void* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace

int extractor_main(const fs::path& path) {
    auto answer = [](int status, std::string_view text) {
        char trailer[kTrailerSize + 1];
        // A peak of 20480 KiB gives a NUL, "000000000020480" and a line feed, 17 bytes. The NUL
        // comes first, so the length must come from kTrailerSize and not from strlen. The peak is
        // taken here, after the reading, so that it covers it.
        std::snprintf(trailer, sizeof trailer, "%c%015ld\n", '\0', own_peak_rss_kib());
        char header[kHeaderSize + 1];
        std::snprintf(header, sizeof header, "%015zu\n", text.size());
        (void)sys::write_all(STDOUT_FILENO, std::string_view(header, kHeaderSize));
        (void)sys::write_all(STDOUT_FILENO, text);
        (void)sys::write_all(STDOUT_FILENO, std::string_view(trailer, kTrailerSize));
        return status;
    };
    Result<std::string> text = std::string();
    const std::string ext = extension_of(path.filename().string());
    try {
        // Comes before the mapping, which would already load the file's pages. If stat fails, the
        // open below reports the error.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > kMaxFileBytes)
            return answer(1, file_too_large_text());
        auto document = MappedDocument::open(path);
        if (!document) return answer(1, "Could not read file: " + document.error());
        // The result owns its text, so it outlives the mapping, which ends with this block.
        text = read_document(ext, document->bytes());
    } catch (const std::bad_alloc&) {
        // A workbook has a way out that the user can take.
        if (ext == "xls" || ext == "xlsx")
            return answer(1,
                          "Refused: the workbook has too many cells to read at once. Split the workbook into smaller "
                          "ones, or export its sheets as CSV files, and add those instead.");
        // By now unwinding has released the reader's memory, which leaves room to build this
        // message. This handler must stand before the next one, since bad_alloc is itself a
        // std::exception.
        return answer(1, "Refused: reading the document needs more than " + std::to_string(kExtractorDataBytes >> 20) +
                             " MiB of memory");
    } catch (const std::exception& e) {
        return answer(1, std::string("Extraction failed: ") + e.what());
    }
    // A reader's own error, returned and not thrown, is passed on word for word.
    if (!text) return answer(1, text.error());
    return answer(0, *text);
}

}  // namespace ormalux::services::document_readers
