#pragma once
// A ZIP archive for the month export, written into its file as its entries
// arrive: every entry Deflate at level 6, dated 1980-01-01 00:00 (the earliest
// time the format stores), with no extra fields and no permissions, so two
// exports of the same data differ only where the data does. An entry's local
// header holds its CRC and sizes before its data, as readers that stream an
// archive expect: it is written with zeros and filled in when the entry ends.
// What is held is the deflater and its output buffer, whatever the entries'
// sizes.
//
//   ZipWriter zip(file);                  // an AtomicFile, empty
//   ORMA_TRY(zip.start_entry("a.pdf"));
//   ORMA_TRY(zip.write(bytes));           // as often as the data comes
//   ORMA_TRY(zip.finish());               // then file.commit()
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/files.h"
#include "util/result.h"

namespace ormalux::services::export_renderer {

class ZipWriter {
public:
    explicit ZipWriter(AtomicFile& file);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Ends the entry in progress (if any) and starts one named `name`.
    Status<> start_entry(std::string_view name);
    // Appends to the entry in progress.
    Status<> write(std::string_view bytes);
    // Ends the last entry and writes the central directory.
    Status<> finish();

private:
    struct Entry {
        std::string name;
        uint32_t crc = 0;
        uint32_t compressed = 0;
        uint32_t size = 0;
        uint32_t offset = 0;
    };
    Status<> end_entry();
    Status<> deflate_into_file(int flush);

    AtomicFile& file_;
    z_stream z_{};
    bool z_ready_ = false;
    std::string out_;  // the deflater's output, written out when full
    std::vector<Entry> entries_;
    uint64_t entry_size_ = 0;
    uint64_t entry_start_ = 0;  // where the entry's data begins in the file
    bool open_ = false;
    bool finished_ = false;
};

}  // namespace ormalux::services::export_renderer
