#pragma once
// A ZIP archive built in memory for the month export: every entry Deflate at
// level 6, dated 1980-01-01 00:00 (the earliest time the format stores), with
// no extra fields and no permissions, so two exports of the same data differ
// only where the data does.
//
//   ZipArchive zip;
//   ORMA_TRY(zip.start_entry("a.pdf"));
//   ORMA_TRY(zip.write(bytes));
//   ORMA_ASSIGN_OR_RETURN(std::string archive, zip.finish());
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ormalux::services::export_renderer {

class ZipArchive {
public:
    // Ends the entry in progress (if any) and starts one named `name`.
    Status<> start_entry(std::string_view name);
    // Appends to the entry in progress.
    Status<> write(std::string_view bytes);
    // Ends the last entry and writes the central directory; the archive.
    Result<std::string> finish();

private:
    struct Entry {
        std::string name;
        uint32_t crc = 0;
        uint32_t compressed = 0;
        uint32_t size = 0;
        uint32_t offset = 0;
    };
    Status<> end_entry();
    std::string out_;
    std::vector<Entry> entries_;
    std::string pending_;  // the data of the entry in progress
    bool open_ = false;
    bool finished_ = false;
};

}  // namespace ormalux::services::export_renderer
