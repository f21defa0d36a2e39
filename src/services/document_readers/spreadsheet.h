#pragma once
// Spreadsheets: legacy binary (.xls, through FreeXL), Office Open XML
// (.xlsx), binary (.xlsb) and OpenDocument workbooks, the format told from
// the content alone. Every format is read into the same cells, which are laid
// out as tab-separated rows.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/document_readers/limits.h"
#include "util/result.h"

namespace ormalux::services::document_readers {

struct CellValue {
    enum class Kind { empty, integer, number, text, boolean, date_serial, iso_text, error };
    Kind kind = Kind::empty;
    int64_t integer = 0;
    double number = 0;  // also the serial day number of a date or time
    bool boolean = false;
    std::string text;  // text, ISO date or duration text, error code
};

struct Cell {
    uint32_t row = 0, col = 0;  // from 0
    CellValue value;
};

struct Sheet {
    std::string name;
    bool loaded = false;      // false: the sheet could not be read and is left out
    std::vector<Cell> cells;  // non-empty cells, in any order
};

// The sheets in workbook order, or the reader's error. A cap broken on the
// way (decompression, or a sheet spanning more than the cell cap) fails the
// whole workbook with a text that begins "Refused:".
Result<std::vector<Sheet>> read_workbook(std::string_view bytes, const Limits& limits = kDefaultLimits);

// The display text of one cell: integers in decimal, other numbers (dates
// too) in the shortest form that reads back the same, never in exponent
// notation and without a fraction when whole; booleans "true"/"false"; texts,
// ISO texts and error codes unchanged; empty for an empty cell.
std::string cell_display_text(const CellValue& value);

// What a refused workbook's words end with: what the user can do instead.
inline constexpr std::string_view kSplitWorkbook =
    " Split the workbook into smaller ones, or export its sheets as CSV files, and add those instead.";

// The refusal of a workbook whose text (its rows as laid out below, numbers
// and the tabs between cells too) would pass `max_bytes` (the cap on every
// workbook's text, unless a smaller one is given): what it was and what the
// user can do instead.
std::string workbook_text_refusal(uint64_t max_bytes = kDefaultLimits.max_sheet_text_bytes);

// The rows of the sheet's rectangle (first to last row and column holding a
// value), each its cells' display texts joined with tabs; none for an empty
// sheet. Refused with workbook_text_refusal(max_bytes) when the rows would
// pass `max_bytes` together: a sparse sheet whose tabs alone would is
// refused before a row is made.
Result<std::vector<std::string>> sheet_row_lines(const std::vector<Cell>& cells, uint64_t max_bytes);
// The same rows appended to `out`, joined by line feeds, without a list of
// them in between; nothing for an empty sheet. What is appended is taken
// from `text_left`, the workbook's text still allowed: refused with
// workbook_text_refusal() as soon as it would not fit.
Status<> append_sheet_rows(const std::vector<Cell>& cells, std::string& out, uint64_t& text_left);

// The text of a spreadsheet file: "Sheet: {name}\n{rows}" per sheet that
// gives a line, joined by blank lines; refused past the workbook text cap
// (Limits::max_sheet_text_bytes).
Result<std::string> read_spreadsheet(std::string_view bytes);

}  // namespace ormalux::services::document_readers
