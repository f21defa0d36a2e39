#pragma once
// ZIP archives as documents: the text files and workbooks among the entries,
// each under a label made of its stored name. Entries are read in memory and
// never written anywhere, and archives inside the archive are not opened.
#include <string>
#include <string_view>

#include "util/result.h"

namespace ormalux::services::document_readers {

// An encrypted entry is skipped (its content cannot be read without the
// password); any other entry that cannot be opened fails the archive.
Result<std::string> read_zip(std::string_view bytes);

}  // namespace ormalux::services::document_readers
