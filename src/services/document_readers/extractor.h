#pragma once
// The extractor program's side of extraction (sandbox.h starts it): the
// readers live here and in the extractor only, so the program itself never
// loads a document library.
#include <filesystem>

namespace ormalux::services::document_readers {

// Reads the file and answers on standard output (the text with status 0, or
// the error text with status 1). Used by the extractor's main after it has
// set its limits.
int extractor_main(const std::filesystem::path& path);

}  // namespace ormalux::services::document_readers
