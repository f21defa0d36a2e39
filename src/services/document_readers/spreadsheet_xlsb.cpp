/*
 * Turns a binary workbook into a list of sheets by walking flat record streams. read_xlsb loads
 * the shared strings first, since cells refer to them by position, then follows each sheet's
 * relationship id from the workbook part to its data part. read_xlsb_sheet goes through that data
 * twice: once to charge the shared text to be copied, once to decode the cells into a CellSink.
 * One TextBudget is passed to all the sheets, so the limit covers the workbook as a whole. A
 * refusal ends the whole read, while a sheet part that cannot be found or read leaves its sheet
 * listed but not loaded.
 */
#include "services/document_readers/spreadsheet_formats.h"

#include <cstring>

#include "services/document_readers/parts.h"
#include "util/utf8.h"

// Binary workbooks (BIFF12): records of a variable-length type and size, the
// shared strings and each sheet's cell records.
namespace ormalux::services::document_readers {

namespace {

using Kind = CellValue::Kind;

// Walks the records front to back without copying: each body is a view into the caller's bytes,
// which must outlive both the walker and the bodies it returned. To go through the data again,
// make a new Records.
class Records {
public:
    explicit Records(std::string_view data) : data_(data) {}
    // The next record's type and body; false at the end or on a cut record.
    bool next(uint32_t& type, std::string_view& body) {
        if (pos_ >= data_.size()) return false;
        // The type takes at most two bytes of seven bits each, low bits first, and a set high bit
        // means another byte follows. The bytes 9C 01 give 0x1C + (1 << 7) = 28 + 128 = 156.
        uint32_t t = 0;
        for (int k = 0; k < 2; ++k) {
            if (pos_ >= data_.size()) return false;
            auto b = static_cast<unsigned char>(data_[pos_++]);
            t |= static_cast<uint32_t>(b & 0x7f) << (7 * k);
            if (!(b & 0x80)) break;
        }
        // The size is coded the same way in up to four bytes, so it stays below 2^28.
        uint32_t size = 0;
        for (int k = 0; k < 4; ++k) {
            if (pos_ >= data_.size()) return false;
            auto b = static_cast<unsigned char>(data_[pos_++]);
            size |= static_cast<uint32_t>(b & 0x7f) << (7 * k);
            if (!(b & 0x80)) break;
        }
        // Comparing with the bytes left, rather than adding size to pos_, cannot overflow. The
        // outputs are set only after this check, so a cut record leaves them as they were.
        if (size > data_.size() - pos_) return false;
        type = t;
        body = data_.substr(pos_, size);
        pos_ += size;
        return true;
    }

private:
    std::string_view data_;
    size_t pos_ = 0;
};

// Reads four little-endian bytes whatever the host's byte order; when they do not fit in the body,
// `out` is left untouched.
bool get_u32(std::string_view body, size_t at, uint32_t& out) {
    if (at + 4 > body.size()) return false;
    out = static_cast<uint32_t>(static_cast<unsigned char>(body[at])) |
          static_cast<uint32_t>(static_cast<unsigned char>(body[at + 1])) << 8 |
          static_cast<uint32_t>(static_cast<unsigned char>(body[at + 2])) << 16 |
          static_cast<uint32_t>(static_cast<unsigned char>(body[at + 3])) << 24;
    return true;
}

bool get_double(std::string_view body, size_t at, double& out) {
    if (at + 8 > body.size()) return false;
    uint64_t bits = 0;
    // Goes from the last byte down, so the highest byte ends up on top: 00 00 00 00 00 00 F0 3F
    // becomes 0x3FF0000000000000, which is 1.0.
    for (int k = 7; k >= 0; --k) bits = (bits << 8) | static_cast<unsigned char>(body[at + static_cast<size_t>(k)]);
    std::memcpy(&out, &bits, sizeof out);
    return true;
}

// A length-prefixed UTF-16LE string at `at`; `at` moves past it.
bool get_wide_string(std::string_view body, size_t& at, std::string& out) {
    uint32_t count;
    if (!get_u32(body, at, count)) return false;
    at += 4;
    if (count == 0xFFFFFFFF) {  // the nullable form's null
        out.clear();
        return true;
    }
    // The count is in 16-bit units. Dividing the bytes left by two, instead of doubling the count,
    // keeps a huge count from wrapping past the check, and the loop below relies on it for its
    // unchecked reads.
    if (count > (body.size() - at) / 2) return false;
    out.clear();
    for (uint32_t k = 0; k < count; ++k) {
        char32_t u = static_cast<unsigned char>(body[at]) | static_cast<unsigned char>(body[at + 1]) << 8;
        at += 2;
        // A high surrogate is joined with the low one after it, and the extra ++k counts the
        // second unit. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A high surrogate
        // in the last unit has no partner to read.
        if (u >= 0xD800 && u < 0xDC00 && k + 1 < count) {
            char32_t lo = static_cast<unsigned char>(body[at]) | static_cast<unsigned char>(body[at + 1]) << 8;
            if (lo >= 0xDC00 && lo < 0xE000) {
                u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                at += 2;
                ++k;
            }
        }
        // Only an unpaired surrogate is still in this range; it has no valid UTF-8 form, so the
        // replacement character takes its place.
        if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
        append_utf8(out, u);
    }
    return true;
}

std::string biff_error_text(unsigned char code) {
    switch (code) {
        case 0x00:
            return "#NULL!";
        case 0x07:
            return "#DIV/0!";
        case 0x0F:
            return "#VALUE!";
        case 0x17:
            return "#REF!";
        case 0x1D:
            return "#NAME?";
        case 0x24:
            return "#NUM!";
        case 0x2A:
            return "#N/A";
        default:
            return "#DATA!";
    }
}

// Unpacks a number held in 32 bits. Bit 1 says the upper 30 bits are a signed integer, otherwise
// they are the top bits of a double; bit 0 says to divide by 100. So 49383 = 12345 * 4 + 3 gives
// 123.45, and 0x3FF00000 gives 1.0. Only an undivided integer keeps the integer kind.
CellValue rk_value(uint32_t rk) {
    double d;
    if (rk & 2) {
        d = static_cast<double>(static_cast<int32_t>(rk) >> 2);
        if (!(rk & 1)) {
            CellValue v;
            v.kind = Kind::integer;
            v.integer = static_cast<int32_t>(rk) >> 2;
            return v;
        }
    } else {
        uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&d, &bits, sizeof d);
    }
    if (rk & 1) d /= 100;
    return number_value(d);
}

// The shared strings' bytes that the sheet's cells copy, one per reference
// (a full shared-string cell, 7, or its short form, 18).
uint64_t shared_text_bytes(std::string_view data, const std::vector<std::string>& shared) {
    uint64_t total = 0;
    Records records(data);
    uint32_t type, idx;
    std::string_view body;
    while (records.next(type, body))
        if ((type == 7 && get_u32(body, 8, idx)) || (type == 18 && get_u32(body, 4, idx)))
            if (idx < shared.size()) total = std::min(total + shared[idx].size(), UINT64_MAX / 2);
    return total;
}

Status<> read_xlsb_sheet(std::string_view data, const std::vector<std::string>& shared, Sheet& sheet,
                         const Limits& limits, TextBudget& budget) {
    // The charge comes before the first copy, so a small part that refers to one long string many
    // times is refused before memory is spent on it.
    if (!budget.take(shared_text_bytes(data, shared))) return err(budget.refusal());
    CellSink sink(sheet, limits.max_sheet_cells);
    Records records(data);
    uint32_t type;
    std::string_view body;
    uint32_t row = 0, next_col = 0;
    while (records.next(type, body)) {
        if (type == 0) {  // row header
            get_u32(body, 0, row);
            next_col = 0;
            continue;
        }
        // Cells 1 to 11 begin with their column and style (8 bytes); the
        // short forms 12 to 18 carry only the style (4 bytes) and sit in the
        // column after the previous cell.
        if (type < 1 || type > 18) continue;
        const bool short_form = type >= 12;
        uint32_t col = next_col;
        if (!short_form && !get_u32(body, 0, col)) continue;
        const size_t at = short_form ? 4 : 8;
        if (body.size() < at) continue;
        // Blank cells move the column on too, because a short form counts from whichever cell came
        // before it: after a full cell in column 5, a short one lands in column 6.
        next_col = col + 1;
        const uint32_t kind = short_form ? type - 11 : type;  // the short form's full counterpart
        CellValue value;
        switch (kind) {
            case 2: {  // RK number
                uint32_t rk;
                if (get_u32(body, at, rk)) value = rk_value(rk);
                break;
            }
            case 3:   // error
            case 11:  // formula error
                // A body that ends right after its prefix passes the size check above, so the
                // value byte needs a check of its own; without the byte the cell keeps the default
                // value.
                if (body.size() > at)
                    value = text_value(Kind::error, biff_error_text(static_cast<unsigned char>(body[at])));
                break;
            case 4:   // boolean
            case 10:  // formula boolean
                if (body.size() > at) value = bool_value(body[at] != 0);
                break;
            case 5:  // double
            case 9: {
                double d;
                if (get_double(body, at, d)) value = number_value(d);
                break;
            }
            case 6:  // inline string
            case 8: {
                size_t pos = at;
                std::string s;
                if (get_wide_string(body, pos, s)) value = text_value(Kind::text, std::move(s));
                break;
            }
            case 7: {  // shared string index
                uint32_t idx;
                if (get_u32(body, at, idx) && idx < shared.size()) value = text_value(Kind::text, shared[idx]);
                break;
            }
            default:
                break;  // blank
        }
        if (!sink.add(row, col, std::move(value))) return err(refused_cells(limits.max_sheet_cells));
    }
    return ok_status();
}

}  // namespace

Result<std::vector<Sheet>> read_xlsb(ZipArchive& archive, const Limits& limits) {
    auto wb_index = archive.find("xl/workbook.bin");
    if (!wb_index) return err("the workbook part xl/workbook.bin is missing");
    ORMA_ASSIGN_OR_RETURN(auto wb, archive.read(*wb_index));
    auto rels = read_relationships(archive, "xl/_rels/workbook.bin.rels");

    std::vector<std::string> shared;
    if (auto sst_index = archive.find("xl/sharedStrings.bin")) {
        auto sst = archive.read(*sst_index);
        // A refusal stops the workbook, but a plain failure to read this part does not: the list
        // stays empty and cells that point into it get no text.
        if (archive.refusal()) return err(*archive.refusal());
        if (sst) {
            Records records(*sst);
            uint32_t type;
            std::string_view body;
            while (records.next(type, body)) {
                if (type != 19) continue;  // string item: flags byte, then the string
                size_t at = 1;
                std::string s;
                // An item that cannot be decoded still takes a place, otherwise each later string
                // would shift by one and cells would show their neighbour's text.
                if (get_wide_string(body, at, s))
                    shared.push_back(std::move(s));
                else
                    shared.emplace_back();
            }
        }
    }

    std::vector<Sheet> sheets;
    TextBudget budget(limits.max_sheet_text_bytes);
    Records records(wb);
    uint32_t type;
    std::string_view body;
    while (records.next(type, body)) {
        if (type != 156) continue;  // sheet bundle: state, tab id, relationship id, name
        size_t at = 8;
        std::string rel_id, name;
        if (!get_wide_string(body, at, rel_id) || !get_wide_string(body, at, name)) continue;
        Sheet sheet;
        sheet.name = name;
        auto it = rels.find(rel_id);
        if (it != rels.end()) {
            auto index = archive.find(resolve_part("xl", it->second));
            // A missing part becomes an ordinary error, so it takes the same path as a failed
            // read: no refusal, and the sheet is added below with `loaded` unset.
            auto data = index ? archive.read(*index) : Result<std::string>(err("missing"));
            if (archive.refusal()) return err(*archive.refusal());
            if (data) {
                ORMA_TRY(read_xlsb_sheet(*data, shared, sheet, limits, budget));
                sheet.loaded = true;
            }
        }
        sheets.push_back(std::move(sheet));
    }
    return sheets;
}

}  // namespace ormalux::services::document_readers
