/*
 * Walks the entries of a ZIP archive in stored order and joins the text of plain-text files and
 * workbook sheets into one string, each part under a label and parted by a blank line. Entries
 * with other extensions are passed over. Failures fall into two kinds: some end the whole archive
 * with an error, others only leave out the entry.
 */
#include "services/document_readers/zip_reader.h"

#include "services/document_readers/archive.h"
#include "services/document_readers/readers.h"
#include "services/document_readers/spreadsheet.h"
#include "util/text.h"
#include "util/utf8.h"

namespace ormalux::services::document_readers {

Result<std::string> read_zip(std::string_view bytes) {
    auto archive = ZipArchive::open(bytes);
    ORMA_TRY_WITH(archive, "Could not open ZIP archive: ");
    std::string out;
    auto add = [&](const std::string& part) {
        if (!out.empty()) out += "\n\n";
        out += part;
    };
    for (uint64_t i = 0; i < archive->entry_count(); ++i) {
        auto entry = archive->info(i);
        ORMA_TRY_WITH(entry, "Could not read ZIP entry " + std::to_string(i) + ": ");
        // Stands before check_openable(), so that an encrypted entry is skipped and cannot fail
        // the archive.
        if (entry->encrypted) continue;
        ORMA_TRY_WITH(archive->check_openable(i), "Could not read ZIP entry " + std::to_string(i) + ": ");
        if (entry->directory) continue;
        std::string ext = extension_of(entry->name, /*backslash_separates=*/true);
        if (ext == "md" || ext == "py" || ext == "txt" || ext == "csv" || ext == "json") {
            auto data = archive->read(i);
            // Asked before the data is looked at: a refusal ends the archive, while any other
            // failed read only skips the entry.
            if (archive->refusal()) return err(*archive->refusal());
            if (!data) continue;
            std::string text = utf8_lossy(*data);
            if (is_all_white_space(text)) continue;
            add("--- " + entry->name + " ---\n" + text);
        } else if (ext == "xls" || ext == "xlsx") {
            auto data = archive->read(i);
            if (archive->refusal()) return err(*archive->refusal());
            if (!data) continue;
            auto sheets = read_workbook(*data);
            if (!sheets) {
                // The "Refused:" prefix is what tells a refusal from a damaged workbook, so the
                // wording of those errors matters here.
                if (sheets.error().starts_with("Refused:")) return err(sheets.error());
                continue;
            }
            // One workbook's text, its sheets together, is bounded as a
            // workbook file's is.
            uint64_t text_left = kDefaultLimits.max_sheet_text_bytes;
            for (const Sheet& s : *sheets) {
                if (!s.loaded || s.cells.empty()) continue;
                std::string part = "--- " + entry->name + " / Sheet: " + s.name + " ---\n";
                // Unlike an unreadable workbook, a failure here ends the whole archive.
                ORMA_TRY(append_sheet_rows(s.cells, part, text_left));
                add(part);
            }
        }
    }
    if (out.empty()) return err("ZIP archive contains no indexable text content");
    return out;
}

}  // namespace ormalux::services::document_readers
