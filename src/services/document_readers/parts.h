#pragma once
// Shared pieces of the Office Open XML containers: relationship parts and
// the part names they point to.
#include <map>
#include <string>
#include <string_view>

#include "services/document_readers/archive.h"

namespace ormalux::services::document_readers {

// `target` of a relationship resolved against the folder of its source part
// ("xl/"): "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml", and an
// absolute "/xl/worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml".
std::string resolve_part(std::string_view folder, std::string_view target);

// Id to target of a relationships part; empty when it is missing or cannot
// be read.
std::map<std::string, std::string> read_relationships(ZipArchive& archive, std::string_view rels_name);

}  // namespace ormalux::services::document_readers
