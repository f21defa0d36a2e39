#pragma once
// A ZIP archive held in memory (libzip), read under the caps of limits.h.
// Entry names serve only as labels: nothing is ever written to disk.
#include <zip.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "services/document_readers/limits.h"
#include "util/result.h"

namespace ormalux::services::document_readers {

struct EntryInfo {
    std::string name;  // as stored
    bool directory = false;
    bool encrypted = false;
    uint64_t size = 0;             // declared uncompressed size
    uint64_t compressed_size = 0;  // declared
};

class ZipArchive {
public:
    // Opens the archive over `bytes`, which must outlive it. The error is
    // libzip's text.
    static Result<ZipArchive> open(std::string_view bytes, const Limits& limits = kDefaultLimits);

    ZipArchive(ZipArchive&& o) noexcept;
    ZipArchive& operator=(ZipArchive&&) = delete;
    ZipArchive(const ZipArchive&) = delete;
    ~ZipArchive();

    uint64_t entry_count() const;
    Result<EntryInfo> info(uint64_t index) const;
    // The index of the entry with exactly this name.
    std::optional<uint64_t> find(std::string_view name) const;
    // Checks that the entry can be opened (not encrypted, a known method, a
    // sound header) without reading it; the error is libzip's text.
    Status<> check_openable(uint64_t index) const;
    // The entry's bytes. Fails with libzip's text when it cannot be read, and
    // with a refusal (also kept in refusal()) when it breaks a cap.
    Result<std::string> read(uint64_t index);
    // The entry's bytes handed to `take` piece by piece as they are inflated,
    // under the same caps and with the same errors as read(). `take` returns
    // false to stop early; an entry not read to its end counts nothing
    // towards the document's cap.
    Status<> read_pieces(uint64_t index, const std::function<bool(std::string_view)>& take);
    // As read_pieces, with the entry inflated on a thread of its own a few
    // pieces ahead of `take`, which runs on the caller's thread: for a reader
    // whose work on the bytes takes about as long as inflating them.
    Status<> read_pieces_ahead(uint64_t index, const std::function<bool(std::string_view)>& take);

    // The first cap this archive broke: once set, the document as a whole is
    // refused with this text, whatever the reader would skip silently.
    const std::optional<std::string>& refusal() const { return refusal_; }

private:
    ZipArchive(zip_t* z, const Limits& limits) : zip_(z), limits_(limits) {}
    std::string refuse(std::string text);

    zip_t* zip_ = nullptr;
    Limits limits_;
    uint64_t total_read_ = 0;
    std::optional<std::string> refusal_;
};

// True when the bytes begin like a ZIP archive (a local header or an empty
// archive's end record).
bool looks_like_zip(std::string_view bytes);

}  // namespace ormalux::services::document_readers
