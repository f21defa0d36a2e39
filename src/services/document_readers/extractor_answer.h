#pragma once
// How the extractor answers on its standard output (extractor.h writes it,
// sandbox.h reads it).
#include <cstddef>

namespace ormalux::services::document_readers {

// The extractor's answer opens with its length in bytes (fifteen decimal
// digits and a line feed), so that the reader takes room for it once instead
// of growing it copy by copy, and ends with the extractor's own peak resident
// memory: a NUL, fifteen decimal digits (KiB) and a line feed.
inline constexpr size_t kHeaderSize = 16;
inline constexpr size_t kTrailerSize = 17;

}  // namespace ormalux::services::document_readers
