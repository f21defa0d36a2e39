#pragma once
// Text extraction: the one entry the re-index calls for every listed
// document. The plain-text kinds (md, py, txt, json, csv) are read here; every
// other listed kind goes to services/document_readers, so a new reader never
// changes the re-index.
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "util/result.h"
#include "util/unique_fd.h"

namespace ormalux::services::rag {

// The document's text, or one plain error text: "Unsupported file type:
// .{ext}" (the lower-cased extension, empty when there is none), "Could not
// read file: {}", or a reader's own text. Plain text is decoded as UTF-8 with
// U+FFFD for ill-formed bytes and otherwise returned unchanged (a byte-order
// mark stays, nothing is trimmed, an empty file gives ""); a file over the
// size cap ("Refused: the file is larger than {} MiB") or one whose bytes are
// mostly NUL ("Refused: the file is mostly NUL bytes, not text") is refused.
// A stop of `stop` ends a reader's work at once, with document_readers'
// closing text.
Result<std::string> extract_text(const std::filesystem::path& file, std::stop_token stop = {});

// Whether extraction reads the file as plain text (md, py, txt, json, csv).
bool is_plain_text_file(const std::filesystem::path& file);

// The refusal of a plain-text file whose content, read already, is mostly
// NUL bytes, as extract_text refuses it.
Status<> refuse_mostly_nul(std::string_view content);

// A plain-text file read in pieces: the pieces joined are the text that
// extract_text gives, and each is well-formed UTF-8 cut between scalar
// values, so a file of any size is read without holding it whole.
class PlainTextStream {
public:
    // Refuses what extract_text refuses, with the same texts; a file that is
    // mostly NUL is found by one counting pass before the first piece.
    static Result<PlainTextStream> open(const std::filesystem::path& file);
    // The next piece (up to about 1 MiB), or nullopt at the end; "Could not
    // read file: {}", or the size cap's text for a file that grew past it.
    Result<std::optional<std::string>> next();

private:
    PlainTextStream(UniqueFd fd, uint64_t size) : fd_(std::move(fd)), size_(size) {}
    UniqueFd fd_;
    uint64_t size_;                     // as the file was opened, to size the reads
    std::string carry_;                 // the start of a sequence that the last read cut
    std::optional<std::string> whole_;  // the content, when the first read held it all
    uint64_t total_ = 0;
    bool ended_ = false;
};

}  // namespace ormalux::services::rag
