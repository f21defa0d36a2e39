#include "services/document_readers/spreadsheet.h"

#include <algorithm>
#include <charconv>
#include <functional>

#include "services/document_readers/archive.h"
#include "services/document_readers/spreadsheet_formats.h"

namespace ormalux::services::document_readers {
namespace {

using Kind = CellValue::Kind;

// The limits with the text budget this workbook's size allows: its bytes,
// or those of its parts, times the ratio, between the floor and the cap.
Limits sized_to(const Limits& limits, uint64_t workbook_bytes) {
    Limits sized = limits;
    uint64_t by_ratio = UINT64_MAX;
    if (__builtin_mul_overflow(workbook_bytes, limits.max_sheet_text_ratio, &by_ratio)) by_ratio = UINT64_MAX;
    sized.max_sheet_text_bytes =
        std::min(limits.max_sheet_text_bytes, std::max(limits.sheet_text_floor_bytes, by_ratio));
    return sized;
}

// The parts' bytes as declared, each taken at no more than the archive's
// ratio allows for its compressed size.
uint64_t declared_part_bytes(const ZipArchive& archive, const Limits& limits) {
    uint64_t total = 0;
    for (uint64_t i = 0; i < archive.entry_count(); ++i) {
        auto entry = archive.info(i);
        if (!entry) continue;
        uint64_t ceiling = UINT64_MAX;
        if (__builtin_mul_overflow(entry->compressed_size, limits.max_ratio, &ceiling)) ceiling = UINT64_MAX;
        total += std::min({entry->size, ceiling, UINT64_MAX - total});
    }
    return total;
}

// A workbook's refusal says what the user can do instead, also where the
// archive it lies in refused (a decompression bomb, say).
std::string with_way_forward(std::string refusal) {
    if (!refusal.starts_with("Refused:") || refusal.ends_with(kSplitWorkbook)) return refusal;
    if (!refusal.ends_with('.')) refusal += '.';
    return refusal.append(kSplitWorkbook);
}

}  // namespace

Result<std::vector<Sheet>> read_workbook(std::string_view bytes, const Limits& given) {
    static constexpr std::string_view kOle2("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    if (bytes.starts_with(kOle2)) return read_xls(bytes, sized_to(given, bytes.size()));
    if (!looks_like_zip(bytes))
        return err("the content is no workbook (neither a legacy, Office Open XML, binary nor OpenDocument one)");
    auto archive = ZipArchive::open(bytes, given);
    if (!archive) return err(with_way_forward(archive.error()));
    const Limits limits = sized_to(given, std::max<uint64_t>(bytes.size(), declared_part_bytes(*archive, given)));
    Result<std::vector<Sheet>> sheets = err("no workbook part");
    if (archive->find("xl/workbook.xml"))
        sheets = read_xlsx(*archive, limits);
    else if (archive->find("xl/workbook.bin"))
        sheets = read_xlsb(*archive, limits);
    else if (archive->find("content.xml"))
        sheets = read_ods(*archive, limits);
    else
        return err("the archive holds no workbook part (xl/workbook.xml, xl/workbook.bin or content.xml)");
    if (archive->refusal()) return err(with_way_forward(*archive->refusal()));
    if (!sheets) return err(with_way_forward(sheets.error()));
    return sheets;
}

std::string cell_display_text(const CellValue& v) {
    switch (v.kind) {
        case Kind::empty:
            return "";
        case Kind::integer:
            return std::to_string(v.integer);
        case Kind::number:
        case Kind::date_serial: {
            char buf[400];
            auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v.number, std::chars_format::fixed);
            if (ec != std::errc()) return "";
            return std::string(buf, p);
        }
        case Kind::boolean:
            return v.boolean ? "true" : "false";
        case Kind::text:
        case Kind::iso_text:
        case Kind::error:
            return v.text;
    }
    return "";
}

namespace {

// Hands each row of the sheet's rectangle to `take`, in order (one buffer,
// reused from row to row), while `take` answers true; false when it stopped.
// The rows hold at least the tabs and line feeds between their places: where
// those alone pass `text_left`, it stops before any row is made.
bool for_each_row_line(const std::vector<Cell>& cells, uint64_t text_left,
                       const std::function<bool(std::string_view)>& take) {
    if (cells.empty()) return true;
    uint32_t r0 = UINT32_MAX, r1 = 0, c0 = UINT32_MAX, c1 = 0;
    for (const auto& c : cells) {
        r0 = std::min(r0, c.row);
        r1 = std::max(r1, c.row);
        c0 = std::min(c0, c.col);
        c1 = std::max(c1, c.col);
    }
    const uint64_t width = uint64_t{c1} - c0 + 1, height = uint64_t{r1} - r0 + 1;
    if (height * width - 1 > text_left) return false;
    std::vector<const Cell*> order;
    order.reserve(cells.size());
    for (const auto& c : cells) order.push_back(&c);
    std::stable_sort(order.begin(), order.end(),
                     [](const Cell* a, const Cell* b) { return a->row != b->row ? a->row < b->row : a->col < b->col; });
    size_t k = 0;
    std::string line;
    for (uint64_t r = r0; r <= r1; ++r) {
        line.clear();
        uint64_t tabs = 0;  // tabs written: the next cell's column is c0 + tabs
        int64_t last = -1;  // the column last written
        while (k < order.size() && order[k]->row == r) {
            const Cell& c = *order[k++];
            if (static_cast<int64_t>(c.col) <= last) continue;  // a second value for a cell already laid out
            line.append(static_cast<size_t>(c.col - c0 - tabs), '\t');
            tabs = c.col - c0;
            line += cell_display_text(c.value);
            last = c.col;
        }
        line.append(static_cast<size_t>(c1 - c0 - tabs), '\t');
        if (!take(line)) return false;
    }
    return true;
}

// The rows of a sheet to `take`, each with its line feed before it when one
// comes first, as long as they fit in `text_left`: false at the first row
// that does not.
bool take_rows_within(const std::vector<Cell>& cells, uint64_t& text_left,
                      const std::function<void(std::string_view, bool)>& take) {
    bool first = true;
    return for_each_row_line(cells, text_left, [&](std::string_view line) {
        const uint64_t bytes = line.size() + (first ? 0 : 1);
        if (bytes > text_left) return false;
        text_left -= bytes;
        take(line, first);
        first = false;
        return true;
    });
}

}  // namespace

Result<std::vector<std::string>> sheet_row_lines(const std::vector<Cell>& cells, uint64_t max_bytes) {
    std::vector<std::string> lines;
    uint64_t left = max_bytes;
    if (!take_rows_within(cells, left, [&](std::string_view line, bool) { lines.emplace_back(line); }))
        return err(workbook_text_refusal(max_bytes));
    return lines;
}

std::string workbook_text_refusal(uint64_t max_bytes) {
    const std::string size =
        max_bytes >= (1u << 20) ? std::to_string(max_bytes >> 20) + " MiB" : std::to_string(max_bytes >> 10) + " KiB";
    return "Refused: the workbook's text would be larger than " + size + "." + std::string(kSplitWorkbook);
}

Status<> append_sheet_rows(const std::vector<Cell>& cells, std::string& out, uint64_t& text_left) {
    const bool fits = take_rows_within(cells, text_left, [&](std::string_view line, bool first) {
        if (!first) out += '\n';
        out += line;
    });
    if (!fits) return err(workbook_text_refusal());
    return ok_status();
}

Result<std::string> read_spreadsheet(std::string_view bytes) {
    auto sheets = read_workbook(bytes);
    if (!sheets) {
        if (sheets.error().starts_with("Refused:")) return err(sheets.error());
        return err("Could not parse spreadsheet: " + sheets.error());
    }
    std::string out;
    uint64_t text_left = kDefaultLimits.max_sheet_text_bytes;
    for (Sheet& s : *sheets) {
        if (!s.loaded || s.cells.empty()) continue;
        if (!out.empty()) out += "\n\n";
        out += "Sheet: " + s.name + "\n";
        ORMA_TRY(append_sheet_rows(s.cells, out, text_left));
        // Laid out: the cells' memory goes back before the next sheet's rows.
        std::vector<Cell>().swap(s.cells);
    }
    if (out.empty()) return err("Spreadsheet has no readable data");
    return out;
}

}  // namespace ormalux::services::document_readers