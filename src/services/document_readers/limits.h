#pragma once
// The bounds that keep one hostile document from exhausting the machine. The
// readers enforce the caps on decompression themselves; the extractor program
// (src/tools/ormalux_extract.cpp) puts the process limits on itself before it
// reads a byte of the document.
#include <cstdint>
#include <string>

namespace ormalux::services::document_readers {

struct Limits {
    // Bytes one archive entry may expand to.
    uint64_t max_entry_bytes = 512ull << 20;
    // Bytes all the entries read from one document may expand to together.
    uint64_t max_document_bytes = 1024ull << 20;
    // Expansion of an entry over its compressed size, checked once an entry
    // has grown past `ratio_floor_bytes` (small entries of repeated markup
    // legitimately compress very well).
    uint64_t max_ratio = 100;
    uint64_t ratio_floor_bytes = 4ull << 20;
    // Non-empty cells one sheet may hold (repeated rows and columns count
    // each time they repeat), and cells its laid-out rectangle may span.
    uint64_t max_sheet_cells = 10'000'000;
    // Bytes of cell text a workbook may expand to, counted from what repeats
    // (a repeated cell's text times its repeats, a shared string times its
    // references) before any of it is built. The program holds a document's
    // whole text, about five times over while it chunks it, so this keeps it
    // under 200 MB for a workbook; the extractor holds the cells and the
    // text once each.
    uint64_t max_sheet_text_bytes = 32ull << 20;
    // Below that, text beyond this many times the workbook's own bytes (its
    // file, or the parts inside as libzip declares them, each no more than
    // `max_ratio` times what it takes in the file) is refused: without
    // repeats a cell's text is at most its markup, and a shared string up to
    // some 400 bytes long stays within it however often cells refer to it.
    // Small workbooks may always reach `sheet_text_floor_bytes`.
    uint64_t max_sheet_text_ratio = 16;
    uint64_t sheet_text_floor_bytes = 1ull << 20;
};

inline constexpr Limits kDefaultLimits{};

// Bytes of one document file, whatever its kind: a larger file is refused
// before a byte of it is read (by the scan, the plain-text reader and the
// extractor alike), so that its size costs neither memory nor time.
inline constexpr uint64_t kMaxFileBytes = 1024ull << 20;
inline std::string file_too_large_text() {
    return "Refused: the file is larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB";
}

// The extractor process's own limits. Its heap and other private memory
// (not the document, which it maps read-only, nor its code): a document
// whose reading needs more is refused, so that with its code (some 20 MiB)
// and a document of up to 40 MiB, resident as it is read, no input takes
// the extractor past 512 MiB. The address space leaves room
// for that, the mapped document (up to the file cap) and the libraries.
inline constexpr uint64_t kExtractorDataBytes = 448ull << 20;
inline constexpr uint64_t kExtractorAddressSpaceBytes = 4ull << 30;
inline constexpr unsigned kExtractorCpuSeconds = 60;
// The caller stops an extractor only when it has made no progress at all
// (no CPU time used, no output) for this long: a stalled read, not a slow one
// on a busy machine, which the CPU limit above bounds.
inline constexpr unsigned kExtractorStallSeconds = 60;
// What a stalled extraction answers. A stall belongs to the run (a hung
// mount, a stopped process), not to the file: the next run tries again.
inline std::string extraction_stalled_text() {
    return "Extraction stopped: reading the document made no progress for " + std::to_string(kExtractorStallSeconds) +
           " s";
}

}  // namespace ormalux::services::document_readers
