/*
 * Packs a list of entries into a ZIP archive in memory and returns its bytes. libzip writes into a
 * growable buffer source, and the finished archive is there only once zip_close succeeds, so the
 * bytes are read back after it.
 */
#pragma once
// Small ZIP archives for the reader tests, written by libzip into memory.
#include <zip.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ormalux::testing {

struct ZipEntry {
    std::string name;
    std::string data;
    bool stored = false;  // no compression (for sizes the test must control)
};

inline std::string make_zip(const std::vector<ZipEntry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
    // A second reference: zip_close drops the archive's own, and the buffer must outlive it to be
    // read.
    zip_source_keep(out);
    zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &error);
    if (!z) throw std::runtime_error("zip_open_from_source");
    for (const auto& e : entries) {
        // The 0 leaves the bytes with the caller. libzip reads them at zip_close, so the entries
        // must live until then.
        zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
        zip_int64_t i = e.name.ends_with("/") ? zip_dir_add(z, e.name.substr(0, e.name.size() - 1).c_str(), 0)
                                              : zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (i < 0) throw std::runtime_error("zip_file_add");
        // A folder has no data, so the archive never takes this source over.
        if (e.name.ends_with("/")) zip_source_free(src);
        if (e.stored) zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    }
    if (zip_close(z) != 0) throw std::runtime_error("zip_close");
    zip_stat_t st;
    zip_source_stat(out, &st);
    std::string bytes(st.size, '\0');
    zip_source_open(out);
    zip_source_read(out, bytes.data(), st.size);
    zip_source_close(out);
    zip_source_free(out);
    return bytes;
}

}  // namespace ormalux::testing
