#include "services/export_renderer/zip_archive.h"

#include <zlib.h>

#include <limits>

namespace ormalux::services::export_renderer {

namespace {

constexpr uint16_t kDosTime = 0;       // 00:00:00
constexpr uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr uint16_t kVersion = 20;      // 2.0: Deflate; made by MS-DOS, so no Unix permissions
constexpr uint16_t kDeflate = 8;
constexpr uint16_t kUtf8Names = 1 << 11;  // general purpose flag bit 11
constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();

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

Result<std::string> raw_deflate(std::string_view in) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return err("deflate set-up failed");
    std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    size_t produced = out.size() - z.avail_out;
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return err(std::string("deflate failed: ") + (z.msg ? z.msg : zError(rc)));
    out.resize(produced);
    return out;
}

}  // namespace

Status<> ZipArchive::start_entry(std::string_view name) {
    if (finished_) return err("the archive is finished");
    if (name.empty() || name.size() > 0xFFFF) return err("bad entry name");
    ORMA_TRY(end_entry());
    entries_.push_back({std::string(name)});
    open_ = true;
    return ok_status();
}

Status<> ZipArchive::write(std::string_view bytes) {
    if (!open_) return err("no entry started");
    if (pending_.size() + bytes.size() > kMax32) return err("entry too large");
    pending_.append(bytes);
    return ok_status();
}

Status<> ZipArchive::end_entry() {
    if (!open_) return ok_status();
    open_ = false;
    Entry& e = entries_.back();
    ORMA_ASSIGN_OR_RETURN(std::string packed, raw_deflate(pending_));
    if (out_.size() + packed.size() + 64 + e.name.size() > kMax32) return err("archive too large");
    e.crc = static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(pending_.data()), static_cast<uInt>(pending_.size())));
    e.size = static_cast<uint32_t>(pending_.size());
    e.compressed = static_cast<uint32_t>(packed.size());
    e.offset = static_cast<uint32_t>(out_.size());
    put32(out_, 0x04034b50);
    put_entry_fields(out_, e.name, e.crc, e.compressed, e.size);
    out_ += e.name;
    out_ += packed;
    pending_.clear();
    pending_.shrink_to_fit();
    return ok_status();
}

Result<std::string> ZipArchive::finish() {
    if (finished_) return err("the archive is finished");
    ORMA_TRY(end_entry());
    finished_ = true;
    const size_t directory_offset = out_.size();
    for (const Entry& e : entries_) {
        put32(out_, 0x02014b50);
        put16(out_, kVersion);  // made by: MS-DOS (upper byte 0)
        put_entry_fields(out_, e.name, e.crc, e.compressed, e.size);
        put16(out_, 0);  // comment
        put16(out_, 0);  // disk
        put16(out_, 0);  // internal attributes
        put32(out_, 0);  // external attributes: none
        put32(out_, e.offset);
        out_ += e.name;
    }
    const size_t directory_size = out_.size() - directory_offset;
    if (out_.size() > kMax32 || entries_.size() > 0xFFFF) return err("archive too large");
    put32(out_, 0x06054b50);
    put16(out_, 0);
    put16(out_, 0);
    put16(out_, static_cast<uint16_t>(entries_.size()));
    put16(out_, static_cast<uint16_t>(entries_.size()));
    put32(out_, static_cast<uint32_t>(directory_size));
    put32(out_, static_cast<uint32_t>(directory_offset));
    put16(out_, 0);  // comment
    return std::move(out_);
}

}  // namespace ormalux::services::export_renderer
