#include "services/document_readers/spreadsheet_formats.h"

#include "services/document_readers/xml.h"

// OpenDocument spreadsheets: the tables of content.xml, with their repeated
// rows and columns.
namespace ormalux::services::document_readers {

namespace {

using Kind = CellValue::Kind;

uint64_t repeat_count(const pugi::xml_node& n, const char* attr) {
    auto a = n.attribute(attr);
    if (!a) return 1;
    auto v = parse_double(a.value());
    if (!v || *v < 1) return 1;
    return *v > 1e9 ? 1000000000ull : static_cast<uint64_t>(*v);
}

// The text of a cell's paragraphs: spans and links read through, "text:s"
// as its count of spaces, tabs and line breaks as such, paragraphs joined
// by line feeds; annotations left out.
std::string ods_cell_text(const pugi::xml_node& cell) {
    std::string out;
    bool first = true;
    for (auto p : cell.children()) {
        if (!named(p, "p") && !named(p, "h")) continue;
        if (!first) out += '\n';
        first = false;
        // A walk without recursion below the paragraph.
        pugi::xml_node node = p.first_child();
        while (node) {
            bool descend = false;
            if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
                out += node.value();
            else if (node.type() == pugi::node_element) {
                if (named(node, "s"))
                    out.append(std::min<uint64_t>(repeat_count(node, "text:c"), 1024), ' ');
                else if (named(node, "tab"))
                    out += '\t';
                else if (named(node, "line-break"))
                    out += '\n';
                else if (!named(node, "annotation") && !named(node, "note"))
                    descend = true;
            }
            if (descend && node.first_child()) {
                node = node.first_child();
                continue;
            }
            while (node && node != p && !node.next_sibling()) node = node.parent();
            if (!node || node == p) break;
            node = node.next_sibling();
        }
    }
    return out;
}

CellValue ods_cell_value(const pugi::xml_node& cell) {
    std::string_view type = cell.attribute("office:value-type").value();
    if (type == "float" || type == "percentage" || type == "currency") {
        if (auto d = parse_double(cell.attribute("office:value").value())) return number_value(*d);
        return {};
    }
    if (type == "date") return text_value(Kind::iso_text, cell.attribute("office:date-value").value());
    if (type == "time") return text_value(Kind::iso_text, cell.attribute("office:time-value").value());
    if (type == "boolean") {
        std::string_view b = cell.attribute("office:boolean-value").value();
        return bool_value(b == "true" || b == "1");
    }
    if (type == "string") {
        if (auto a = cell.attribute("office:string-value")) return text_value(Kind::text, a.value());
        return text_value(Kind::text, ods_cell_text(cell));
    }
    std::string text = ods_cell_text(cell);
    if (!text.empty()) return text_value(Kind::text, std::move(text));
    return {};
}

Status<> read_ods_table(const pugi::xml_node& table, Sheet& sheet, const Limits& limits, TextBudget& budget) {
    CellSink sink(sheet, limits.max_sheet_cells);
    uint64_t row = 0;
    // Rows may sit inside row groups and header rows; walk them in order.
    std::vector<pugi::xml_node> pending;
    for (auto c = table.last_child(); c; c = c.previous_sibling()) pending.push_back(c);
    while (!pending.empty()) {
        pugi::xml_node n = pending.back();
        pending.pop_back();
        if (named(n, "table-row-group") || named(n, "table-header-rows") || named(n, "table-rows")) {
            for (auto c = n.last_child(); c; c = c.previous_sibling()) pending.push_back(c);
            continue;
        }
        if (!named(n, "table-row")) continue;
        uint64_t rows = repeat_count(n, "table:number-rows-repeated");
        std::vector<std::pair<uint64_t, CellValue>> values;  // column, value of one row
        uint64_t col = 0, row_text = 0;
        for (auto c : n.children()) {
            if (!named(c, "table-cell") && !named(c, "covered-table-cell")) continue;
            uint64_t cols = repeat_count(c, "table:number-columns-repeated");
            CellValue v = ods_cell_value(c);
            if (v.kind != Kind::empty) {
                // A repeated value costs a cell per repetition, so the cap
                // bounds it; repeated empty cells only move the column.
                if (values.size() + cols > limits.max_sheet_cells) return err(refused_area(limits.max_sheet_cells));
                // So does its text, once per repeat of the row too (below).
                const uint64_t text = v.text.size();
                if (cols != 0 && text > (UINT64_MAX - row_text) / cols) return err(budget.refusal());
                row_text += text * cols;
                if (!budget.fits(row_text)) return err(budget.refusal());
                for (uint64_t k = 0; k < cols; ++k) values.emplace_back(col + k, v);
            }
            col += cols;
        }
        if (!values.empty()) {
            // Checked before a repeated row is laid out, so the refusal
            // costs nothing.
            if (sheet.cells.size() + values.size() * rows > limits.max_sheet_cells)
                return err(refused_area(limits.max_sheet_cells));
            if (!budget.take(row_text, rows)) return err(budget.refusal());
            for (uint64_t k = 0; k < rows; ++k)
                for (const auto& [c, v] : values)
                    if (row + k > UINT32_MAX || c > UINT32_MAX ||
                        !sink.add(static_cast<uint32_t>(row + k), static_cast<uint32_t>(c), v))
                        return err(refused_area(limits.max_sheet_cells));
        }
        row += rows;
    }
    return ok_status();
}

}  // namespace

Result<std::vector<Sheet>> read_ods(ZipArchive& archive, const Limits& limits) {
    auto index = archive.find("content.xml");
    if (!index) return err("the content part content.xml is missing");
    ORMA_ASSIGN_OR_RETURN(auto xml, archive.read(*index));
    pugi::xml_document doc;
    ORMA_TRY(parse_xml(xml, doc));
    std::vector<Sheet> sheets;
    TextBudget budget(limits.max_sheet_text_bytes);
    for (auto body : doc.document_element().children()) {
        if (!named(body, "body")) continue;
        for (auto ss : body.children()) {
            if (!named(ss, "spreadsheet")) continue;
            for (auto table : ss.children()) {
                if (!named(table, "table")) continue;
                Sheet sheet;
                sheet.name = table.attribute("table:name").value();
                ORMA_TRY(read_ods_table(table, sheet, limits, budget));
                sheet.loaded = true;
                sheets.push_back(std::move(sheet));
            }
        }
    }
    if (sheets.empty()) return err("the OpenDocument file holds no spreadsheet");
    return sheets;
}

}  // namespace ormalux::services::document_readers
