#include "services/document_readers/document_readers.h"

namespace ormalux::services::document_readers {

// Until the readers exist every kind they will serve is unsupported.
Result<std::string> extract(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return err("Unsupported file type: ." + ext);
}

}  // namespace ormalux::services::document_readers
