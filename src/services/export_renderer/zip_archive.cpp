/*
 * Writes a ZIP archive of Deflate entries into an AtomicFile as the data arrives, one entry at a
 * time. start_entry lays down a header with zero CRC and sizes, write compresses and counts, and
 * end_entry overwrites that header with the real figures. finish closes the last entry and appends
 * the central directory built from entries_. Sizes and offsets are kept to 32 bits, and an archive
 * beyond that ends in an error.
 */
#include "services/export_renderer/zip_archive.h"

#include <limits>

namespace ormalux::services::export_renderer {

namespace {

// Fixed times keep the clock out of the archive, so equal input can give equal bytes. In the date,
// the day takes the low 5 bits, the month the next 4 and the years since 1980 the rest: 1 + (1 <<
// 5) = 0x21.
constexpr uint16_t kDosTime = 0;       // 00:00:00
constexpr uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr uint16_t kVersion = 20;      // 2.0: Deflate; made by MS-DOS, so no Unix permissions
constexpr uint16_t kDeflate = 8;
constexpr uint16_t kUtf8Names = 1 << 11;  // general purpose flag bit 11
constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();
constexpr size_t kOutBuffer = 1 << 20;

// ZIP numbers are little-endian whatever the host: 20 becomes the bytes 14 00, and the signature
// 0x04034b50 starts with "PK".
void put16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

bool ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// The fields a local header and its central directory record share, from
// the version needed to the extra field's length (none).
void put_entry_fields(std::string& out, std::string_view name, uint32_t crc, uint32_t compressed, uint32_t size) {
    put16(out, kVersion);
    // The flag is set only where it matters; a pure ASCII name reads the same without it.
    put16(out, ascii(name) ? 0 : kUtf8Names);
    put16(out, kDeflate);
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, crc);
    put32(out, compressed);
    put32(out, size);
    put16(out, static_cast<uint16_t>(name.size()));
    put16(out, 0);  // no extra field
}

// The length is 30 bytes plus the name whatever the figures are, which is what lets end_entry
// write the final header exactly over the placeholder.
std::string local_header(const std::string& name, uint32_t crc, uint32_t compressed, uint32_t size) {
    std::string h;
    put32(h, 0x04034b50);
    put_entry_fields(h, name, crc, compressed, size);
    return h + name;
}

}  // namespace

ZipWriter::ZipWriter(AtomicFile& file) : file_(file) {}

ZipWriter::~ZipWriter() {
    // deflateEnd may run only on a stream that deflateInit2 has set up. The archive is not
    // finished here; that takes a call to finish.
    if (z_ready_) deflateEnd(&z_);
}

Status<> ZipWriter::start_entry(std::string_view name) {
    if (finished_) return err("the archive is finished");
    if (name.empty() || name.size() > 0xFFFF) return err("bad entry name");
    // The previous entry has to end before the reset below, which would discard the input its
    // deflater still holds.
    ORMA_TRY(end_entry());
    if (!z_ready_) {
        // The negative window size asks for raw Deflate without zlib's header and trailer, as ZIP
        // requires, with a 32 KiB window.
        if (deflateInit2(&z_, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return err("deflate set-up failed");
        z_ready_ = true;
    } else if (deflateReset(&z_) != Z_OK) {
        return err("deflate set-up failed");
    }
    Entry e{std::string(name)};
    e.offset = static_cast<uint32_t>(file_.size());
    // The CRC and sizes are not known yet, so zeros hold their place until end_entry.
    ORMA_TRY(file_.write(local_header(e.name, 0, 0, 0)));
    entry_start_ = file_.size();
    entry_size_ = 0;
    entries_.push_back(std::move(e));
    open_ = true;
    return ok_status();
}

Status<> ZipWriter::write(std::string_view bytes) {
    if (!open_) return err("no entry started");
    // The limit also makes the narrowing to uInt below lossless, since a single piece cannot
    // exceed 32 bits either.
    if (entry_size_ + bytes.size() > kMax32) return err("entry too large");
    Entry& e = entries_.back();
    e.crc = static_cast<uint32_t>(
        crc32_z(e.crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<z_size_t>(bytes.size())));
    entry_size_ += bytes.size();
    // zlib's field is not const, but deflate only reads its input. The bytes belong to the caller,
    // so deflate_into_file must use them up before a successful return.
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z_.avail_in = static_cast<uInt>(bytes.size());
    return deflate_into_file(Z_NO_FLUSH);
}

// Runs the deflater over its input, writing its output to the file whenever
// the buffer fills, and once more at the end of the entry.
Status<> ZipWriter::deflate_into_file(int flush) {
    for (;;) {
        // out_ may still hold output from earlier calls, so new output goes behind it. A full
        // buffer is emptied at once, which leaves room here.
        const size_t held = out_.size();
        out_.resize(kOutBuffer);
        z_.next_out = reinterpret_cast<Bytef*>(out_.data() + held);
        z_.avail_out = static_cast<uInt>(kOutBuffer - held);
        int rc = deflate(&z_, flush);
        out_.resize(kOutBuffer - z_.avail_out);
        // Z_BUF_ERROR is let through on purpose: it only says that no progress was possible, as
        // when the last call used up the input and exactly filled the buffer.
        if (rc == Z_STREAM_ERROR) return err(std::string("deflate failed: ") + (z_.msg ? z_.msg : zError(rc)));
        const bool full = z_.avail_out == 0;
        if (full || rc == Z_STREAM_END) {
            // Checked before the write, so the file never grows past what a 32-bit offset can
            // reach.
            if (file_.size() + out_.size() > kMax32) return err("archive too large");
            ORMA_TRY(file_.write(out_));
            out_.clear();
        }
        if (rc == Z_STREAM_END) return ok_status();
        // Without a flush, a partly filled buffer waits for the next piece. With Z_FINISH the loop
        // goes on until Z_STREAM_END, which also writes out the rest.
        if (!full && z_.avail_in == 0 && flush == Z_NO_FLUSH) return ok_status();
    }
}

Status<> ZipWriter::end_entry() {
    if (!open_) return ok_status();
    // Cleared first, so that after a failure the entry is not ended twice and write refuses more
    // data.
    open_ = false;
    z_.avail_in = 0;
    ORMA_TRY(deflate_into_file(Z_FINISH));
    Entry& e = entries_.back();
    e.size = static_cast<uint32_t>(entry_size_);
    // Z_FINISH has emptied out_ into the file, so the growth since entry_start_ is the whole
    // compressed length.
    e.compressed = static_cast<uint32_t>(file_.size() - entry_start_);
    if (file_.size() + 64 + e.name.size() > kMax32) return err("archive too large");
    return file_.write_at(e.offset, local_header(e.name, e.crc, e.compressed, e.size));
}

Status<> ZipWriter::finish() {
    if (finished_) return err("the archive is finished");
    ORMA_TRY(end_entry());
    // Set before the directory is written, so a finish that fails from here on cannot be repeated
    // and append a second one.
    finished_ = true;
    const uint64_t directory_offset = file_.size();
    std::string directory;
    for (const Entry& e : entries_) {
        put32(directory, 0x02014b50);
        put16(directory, kVersion);  // made by: MS-DOS (upper byte 0)
        put_entry_fields(directory, e.name, e.crc, e.compressed, e.size);
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        put32(directory, 0);  // external attributes: none
        put32(directory, e.offset);
        directory += e.name;
    }
    const size_t directory_size = directory.size();
    // The end record stores the entry count in 16 bits and the directory's size and offset in 32;
    // larger values would be cut by the casts below.
    if (directory_offset + directory_size > kMax32 || entries_.size() > 0xFFFF) return err("archive too large");
    put32(directory, 0x06054b50);
    put16(directory, 0);
    put16(directory, 0);
    // The count appears twice, for this disk and for the whole archive; they are equal because the
    // archive is a single volume.
    put16(directory, static_cast<uint16_t>(entries_.size()));
    put16(directory, static_cast<uint16_t>(entries_.size()));
    put32(directory, static_cast<uint32_t>(directory_size));
    put32(directory, static_cast<uint32_t>(directory_offset));
    put16(directory, 0);  // comment
    return file_.write(directory);
}

}  // namespace ormalux::services::export_renderer
