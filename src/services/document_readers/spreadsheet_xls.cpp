#include "services/document_readers/spreadsheet_formats.h"

#include <freexl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "util/clock.h"
#include "util/sys.h"
#include "util/unique_fd.h"

// Legacy binary workbooks (BIFF), read through FreeXL.
namespace ormalux::services::document_readers {

namespace {

using Kind = CellValue::Kind;

// FreeXL hands dates and times over as text ("YYYY-MM-DD", "YYYY-MM-DD
// HH:MM:SS", "HH:MM:SS"); the serial day number is rebuilt from it (to the
// second: FreeXL keeps no finer part).
std::optional<double> serial_from_text(std::string_view text, bool mode_1904) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    double days = 0;
    if (text.size() >= 10 && text[4] == '-') {
        if (std::sscanf(std::string(text.substr(0, 10)).c_str(), "%d-%d-%d", &y, &mo, &d) != 3) return std::nullopt;
        int64_t epoch = mode_1904 ? days_from_civil(1904, 1, 1) : days_from_civil(1899, 12, 30);
        days = static_cast<double>(days_from_civil(y, mo, d) - epoch);
        text.remove_prefix(std::min<size_t>(11, text.size()));
    }
    if (!text.empty()) {
        if (std::sscanf(std::string(text).c_str(), "%d:%d:%d", &h, &mi, &s) != 3) return std::nullopt;
        days += (h * 3600.0 + mi * 60.0 + s) / 86400.0;
    }
    return days;
}

// One cell as FreeXL hands it over.
CellValue xls_cell_value(const FreeXL_CellValue& v, bool mode_1904) {
    CellValue value;
    switch (v.type) {
        case FREEXL_CELL_INT:
            value.kind = Kind::integer;
            value.integer = v.value.int_value;
            break;
        case FREEXL_CELL_DOUBLE:
            value = number_value(v.value.double_value);
            break;
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT:
            if (v.value.text_value) value = text_value(Kind::text, v.value.text_value);
            break;
        case FREEXL_CELL_DATE:
        case FREEXL_CELL_DATETIME:
        case FREEXL_CELL_TIME:
            if (v.value.text_value) {
                if (auto serial = serial_from_text(v.value.text_value, mode_1904)) {
                    value = number_value(*serial);
                    value.kind = Kind::date_serial;
                } else {
                    value = text_value(Kind::iso_text, v.value.text_value);
                }
            }
            break;
        default:
            break;
    }
    return value;
}

// The cells of worksheet `index`; false when FreeXL cannot open it (the sheet
// is left out), a refusal when it spans more cells than the cap.
Result<bool> read_xls_sheet(const void* handle, unsigned short index, bool mode_1904, Sheet& sheet,
                            const Limits& limits) {
    unsigned rows = 0;
    unsigned short cols = 0;
    if (freexl_select_active_worksheet(handle, index) != FREEXL_OK ||
        freexl_worksheet_dimensions(handle, &rows, &cols) != FREEXL_OK)
        return false;
    // The declared dimensions are the loop's bounds, at most 65,536 rows of
    // 256 columns: each place is one look-up, and only the cells there count.
    CellSink sink(sheet, limits.max_sheet_cells);
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned short c = 0; c < cols; ++c) {
            FreeXL_CellValue v;
            if (freexl_get_cell_value(handle, r, c, &v) != FREEXL_OK) continue;
            if (!sink.add(r, c, xls_cell_value(v, mode_1904))) return err(refused_cells(limits.max_sheet_cells));
        }
    return true;
}

}  // namespace

Result<std::vector<Sheet>> read_xls(std::string_view bytes, const Limits& limits) {
    // FreeXL reads only from a path: the bytes go to an anonymous memory
    // file, reached through /proc.
    UniqueFd fd(::memfd_create("workbook.xls", MFD_CLOEXEC));
    if (!fd) return err("memfd_create: " + sys::errno_text(errno));
    ORMA_TRY(sys::write_all(fd.get(), bytes));
    std::string path = "/proc/self/fd/" + std::to_string(fd.get());
    const void* handle = nullptr;
    int rc = freexl_open(path.c_str(), &handle);
    struct Handle {
        const void*& h;
        ~Handle() {
            if (h) freexl_close(h);
        }
    } guard{handle};
    if (rc != FREEXL_OK) return err("the legacy workbook could not be read (FreeXL error " + std::to_string(rc) + ")");
    unsigned info = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED)
        return err("the legacy workbook is password-protected");
    unsigned mode = 0;
    bool mode_1904 =
        freexl_get_info(handle, FREEXL_BIFF_DATEMODE, &mode) == FREEXL_OK && mode == FREEXL_BIFF_DATEMODE_1904;
    unsigned count = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK)
        return err("the sheet list cannot be read");
    std::vector<Sheet> sheets;
    for (unsigned i = 0; i < count && i <= 0xFFFF; ++i) {
        Sheet sheet;
        const char* name = nullptr;
        if (freexl_get_worksheet_name(handle, static_cast<unsigned short>(i), &name) == FREEXL_OK && name)
            sheet.name = name;
        ORMA_ASSIGN_OR_RETURN(sheet.loaded,
                              read_xls_sheet(handle, static_cast<unsigned short>(i), mode_1904, sheet, limits));
        sheets.push_back(std::move(sheet));
    }
    return sheets;
}

}  // namespace ormalux::services::document_readers
