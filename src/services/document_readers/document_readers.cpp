#include "services/document_readers/document_readers.h"

#include "services/document_readers/sandbox.h"

namespace ormalux::services::document_readers {

// Every document is read by the extractor program in a process of its own,
// under its limits (sandbox.h).
Result<std::string> extract(const std::filesystem::path& file, std::stop_token stop) {
    return run_extractor(extractor_beside_program(), file, std::move(stop)).text;
}

}  // namespace ormalux::services::document_readers
