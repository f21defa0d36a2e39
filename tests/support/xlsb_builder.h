#pragma once
// Binary workbooks (BIFF12 records in a ZIP) built in memory, for the tests
// and benchmarks of the workbook reader.
#include <cstdint>
#include <string>
#include <vector>

#include "support/zip_builder.h"

namespace ormalux::testing {

// A number as 4 little-endian bytes.
inline std::string le32(uint32_t v) {
    std::string out(4, '\0');
    for (int k = 0; k < 4; ++k) out[static_cast<size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xff);
    return out;
}
// One record: its type and size as 7-bit varints, then its body.
inline std::string xlsb_record(uint32_t type, const std::string& body) {
    std::string out;
    auto varint = [&](uint32_t v) {
        do {
            out += static_cast<char>((v & 0x7f) | (v > 0x7f ? 0x80 : 0));
            v >>= 7;
        } while (v);
    };
    varint(type);
    varint(static_cast<uint32_t>(body.size()));
    return out + body;
}
// A length-prefixed UTF-16LE string of ASCII text.
inline std::string xlsb_wide(const std::string& ascii) {
    std::string out = le32(static_cast<uint32_t>(ascii.size()));
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
}
// A binary workbook of one sheet, "S", from its shared strings (stored
// unpacked, so any size passes the archive's ratio check) and its sheet's
// records (row 0 header, cells 7 referencing shared strings, and so on).
inline std::string xlsb(const std::vector<std::string>& shared, const std::string& sheet_records) {
    std::string sst;
    for (const auto& s : shared) sst += xlsb_record(19, std::string(1, '\0') + xlsb_wide(s));
    return make_zip({{"xl/workbook.bin", xlsb_record(156, le32(0) + le32(1) + xlsb_wide("rId1") + xlsb_wide("S"))},
                     {"xl/_rels/workbook.bin.rels",
                      R"(<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.bin"/></Relationships>)"},
                     {"xl/sharedStrings.bin", sst, true},
                     {"xl/worksheets/sheet1.bin", sheet_records}});
}

}  // namespace ormalux::testing
