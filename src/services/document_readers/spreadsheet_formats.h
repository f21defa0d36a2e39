#pragma once
// What the four workbook readers share (the cell values they make, the cap
// on a sheet's cells) and each format's reader, which read_workbook picks by
// the content.
#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/document_readers/archive.h"
#include "services/document_readers/limits.h"
#include "services/document_readers/spreadsheet.h"
#include "util/result.h"

namespace ormalux::services::document_readers {

// Office Open XML (xl/workbook.xml), binary (xl/workbook.bin) and
// OpenDocument (content.xml) workbooks, from their archive.
Result<std::vector<Sheet>> read_xlsx(ZipArchive& archive, const Limits& limits);
Result<std::vector<Sheet>> read_xlsb(ZipArchive& archive, const Limits& limits);
Result<std::vector<Sheet>> read_ods(ZipArchive& archive, const Limits& limits);
// A legacy binary workbook (BIFF, an OLE2 file), through FreeXL.
Result<std::vector<Sheet>> read_xls(std::string_view bytes, const Limits& limits);

inline CellValue number_value(double d) {
    CellValue v;
    v.kind = CellValue::Kind::number;
    v.number = d;
    return v;
}
inline CellValue text_value(CellValue::Kind kind, std::string text) {
    CellValue v;
    v.kind = kind;
    v.text = std::move(text);
    return v;
}
inline CellValue bool_value(bool b) {
    CellValue v;
    v.kind = CellValue::Kind::boolean;
    v.boolean = b;
    return v;
}

inline std::optional<double> parse_double(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double d = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
    return d;
}

// Cells are counted as they are there: a sparse sheet costs its cells, not
// the rectangle around them.
inline std::string refused_cells(uint64_t max_cells) {
    return "Refused: a sheet holds more than " + std::to_string(max_cells) + " cells." + std::string(kSplitWorkbook);
}

// The cell text a workbook may still expand to; every reader takes from it
// what a sheet will build before building it.
class TextBudget {
public:
    explicit TextBudget(uint64_t max_bytes) : left_(max_bytes), max_(max_bytes) {}
    // Whether `bytes` times `times` still fit, without overflow.
    bool fits(uint64_t bytes, uint64_t times = 1) const { return bytes == 0 || times <= left_ / bytes; }
    // Takes them when they fit; false, taking nothing, when they do not.
    bool take(uint64_t bytes, uint64_t times = 1) {
        if (!fits(bytes, times)) return false;
        left_ -= bytes * times;
        return true;
    }
    std::string refusal() const { return workbook_text_refusal(max_); }

private:
    uint64_t left_, max_;
};

// Counts the cells a sheet materialises against the cap: a sheet is refused
// at the first cell past it, not once every cell is held.
class CellSink {
public:
    CellSink(Sheet& sheet, uint64_t max_cells) : sheet_(sheet), max_(max_cells) {}
    bool add(uint32_t row, uint32_t col, CellValue v) {
        if (v.kind == CellValue::Kind::empty) return true;
        if (sheet_.cells.size() >= max_) return false;
        sheet_.cells.push_back({row, col, std::move(v)});
        return true;
    }

private:
    Sheet& sheet_;
    uint64_t max_;
};

}  // namespace ormalux::services::document_readers
