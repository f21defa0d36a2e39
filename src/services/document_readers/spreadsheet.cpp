#include "services/document_readers/spreadsheet.h"

#include <freexl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <optional>

#include "services/document_readers/archive.h"
#include "services/document_readers/parts.h"
#include "services/document_readers/xml.h"
#include "util/files.h"
#include "util/sys.h"
#include "util/utf8.h"

namespace ormalux::services::document_readers {

namespace {

using Kind = CellValue::Kind;

CellValue number_value(double d) {
    CellValue v;
    v.kind = Kind::number;
    v.number = d;
    return v;
}
CellValue text_value(Kind kind, std::string text) {
    CellValue v;
    v.kind = kind;
    v.text = std::move(text);
    return v;
}
CellValue bool_value(bool b) {
    CellValue v;
    v.kind = Kind::boolean;
    v.boolean = b;
    return v;
}

std::optional<double> parse_double(std::string_view s) {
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

std::string refused_area(uint64_t max_cells) {
    return "Refused: a sheet spans more than " + std::to_string(max_cells) + " cells";
}

// Counts the cells a sheet materialises against the cap, and the rectangle
// they span so far: a sheet is refused at the first cell that takes either
// past it, not once every cell is held.
class CellSink {
public:
    CellSink(Sheet& sheet, uint64_t max_cells) : sheet_(sheet), max_(max_cells) {}
    bool add(uint32_t row, uint32_t col, CellValue v) {
        if (v.kind == Kind::empty) return true;
        if (sheet_.cells.size() >= max_) return false;
        r0_ = std::min(r0_, row);
        r1_ = std::max(r1_, row);
        c0_ = std::min(c0_, col);
        c1_ = std::max(c1_, col);
        if ((uint64_t{r1_} - r0_ + 1) * (uint64_t{c1_} - c0_ + 1) > max_) return false;
        sheet_.cells.push_back({row, col, std::move(v)});
        return true;
    }

private:
    Sheet& sheet_;
    uint64_t max_;
    uint32_t r0_ = UINT32_MAX, r1_ = 0, c0_ = UINT32_MAX, c1_ = 0;
};

// ---- Office Open XML ------------------------------------------------------

// "B12" gives row 11, column 1.
bool parse_cell_ref(std::string_view ref, uint32_t& row, uint32_t& col) {
    uint64_t c = 0, r = 0;
    size_t i = 0;
    while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
        c = c * 26 + static_cast<uint64_t>((ref[i] | 0x20) - 'a' + 1);
        if (c > (1u << 20)) return false;
        ++i;
    }
    size_t digits = i;
    while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9') {
        r = r * 10 + static_cast<uint64_t>(ref[i] - '0');
        if (r > (1u << 24)) return false;
        ++i;
    }
    if (i != ref.size() || c == 0 || digits == i || r == 0) return false;
    row = static_cast<uint32_t>(r - 1);
    col = static_cast<uint32_t>(c - 1);
    return true;
}

// The text of a shared or inline string: its own "t", or the "t" of its runs
// (phonetic guides left out).
std::string string_item_text(const pugi::xml_node& si) {
    std::string out;
    for (auto child : si.children()) {
        if (named(child, "t"))
            out += child.child_value();
        else if (named(child, "r"))
            for (auto t : child.children())
                if (named(t, "t")) out += t.child_value();
    }
    return out;
}

// The area of the range a sheet part declares in its dimension element
// ("A1:XFD1048576"), looked for in the part's first bytes before its cells.
std::optional<uint64_t> declared_area(std::string_view head) {
    const size_t data = head.find("sheetData");
    for (size_t at = head.find("dimension"); at != std::string_view::npos && at < data;
         at = head.find("dimension", at + 9)) {
        if (at == 0 || (head[at - 1] != '<' && head[at - 1] != ':')) continue;
        const size_t end = head.find('>', at);
        const size_t ref = head.find("ref=", at);
        if (ref == std::string_view::npos || ref > end || ref + 5 >= head.size()) return std::nullopt;
        const char quote = head[ref + 4];
        const size_t close = head.find(quote, ref + 5);
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view range = head.substr(ref + 5, close - ref - 5);
        const size_t colon = range.find(':');
        uint32_t r0, c0, r1, c1;
        if (!parse_cell_ref(range.substr(0, colon), r0, c0)) return std::nullopt;
        if (colon == std::string_view::npos) return 1;
        if (!parse_cell_ref(range.substr(colon + 1), r1, c1)) return std::nullopt;
        return (uint64_t{std::max(r0, r1)} - std::min(r0, r1) + 1) *
               (uint64_t{std::max(c0, c1)} - std::min(c0, c1) + 1);
    }
    return std::nullopt;
}

// Whether the sheet part declares a range wider than the cap: then it is
// refused before it is inflated and parsed.
bool declares_too_many_cells(ZipArchive& archive, uint64_t index, uint64_t max_cells) {
    constexpr size_t kHeadBytes = 64u << 10;
    std::string head;
    (void)archive.read_pieces(index, [&](std::string_view piece) {
        head.append(piece.substr(0, kHeadBytes - head.size()));
        return head.size() < kHeadBytes;
    });
    auto area = declared_area(head);
    return area && *area > max_cells;
}

Status<> read_xlsx_sheet(std::string xml, const std::vector<std::string>& shared, Sheet& sheet, const Limits& limits) {
    pugi::xml_document doc;
    if (auto parsed = parse_xml(xml, doc); !parsed) return parsed;
    CellSink sink(sheet, limits.max_sheet_cells);
    pugi::xml_node data = doc.document_element().child("sheetData");
    if (!data)
        for (auto c : doc.document_element().children())
            if (named(c, "sheetData")) data = c;
    uint32_t next_row = 0;
    for (auto row : data.children()) {
        if (!named(row, "row")) continue;
        uint32_t r = next_row;
        if (auto attr = row.attribute("r")) {
            auto v = parse_double(attr.value());
            if (v && *v >= 1 && *v <= (1u << 24)) r = static_cast<uint32_t>(*v) - 1;
        }
        next_row = r + 1;
        uint32_t next_col = 0;
        for (auto c : row.children()) {
            if (!named(c, "c")) continue;
            uint32_t rr = r, cc = next_col;
            if (auto ref = c.attribute("r")) {
                uint32_t pr, pc;
                if (parse_cell_ref(ref.value(), pr, pc)) {
                    rr = pr;
                    cc = pc;
                }
            }
            next_col = cc + 1;
            std::string_view type = c.attribute("t").value();
            pugi::xml_node v;
            pugi::xml_node is;
            for (auto k : c.children()) {
                if (named(k, "v"))
                    v = k;
                else if (named(k, "is"))
                    is = k;
            }
            CellValue value;
            if (type == "inlineStr") {
                if (is) value = text_value(Kind::text, string_item_text(is));
            } else if (!v) {
                // no value: an empty cell
            } else if (type == "s") {
                auto idx = parse_double(v.child_value());
                if (idx && *idx >= 0 && *idx < static_cast<double>(shared.size()))
                    value = text_value(Kind::text, shared[static_cast<size_t>(*idx)]);
            } else if (type == "str") {
                value = text_value(Kind::text, v.child_value());
            } else if (type == "b") {
                value =
                    bool_value(std::string_view(v.child_value()) == "1" || std::string_view(v.child_value()) == "true");
            } else if (type == "e") {
                value = text_value(Kind::error, v.child_value());
            } else if (type == "d") {
                value = text_value(Kind::iso_text, v.child_value());
            } else if (auto d = parse_double(v.child_value())) {
                value = number_value(*d);
            }
            if (!sink.add(rr, cc, std::move(value))) return err(refused_area(limits.max_sheet_cells));
        }
    }
    return ok_status();
}

Result<std::vector<Sheet>> read_xlsx(ZipArchive& archive, const Limits& limits) {
    auto wb_index = archive.find("xl/workbook.xml");
    if (!wb_index) return err("the workbook part xl/workbook.xml is missing");
    ORMA_ASSIGN_OR_RETURN(auto wb_xml, archive.read(*wb_index));
    pugi::xml_document wb;
    ORMA_TRY(parse_xml(wb_xml, wb));
    auto rels = read_relationships(archive, "xl/_rels/workbook.xml.rels");

    std::vector<std::string> shared;
    if (auto sst_index = archive.find("xl/sharedStrings.xml")) {
        auto sst_xml = archive.read(*sst_index);
        if (archive.refusal()) return err(*archive.refusal());
        pugi::xml_document sst;
        if (sst_xml && parse_xml(*sst_xml, sst))
            for (auto si : sst.document_element().children())
                if (named(si, "si")) shared.push_back(string_item_text(si));
    }

    std::vector<Sheet> sheets;
    for (auto list : wb.document_element().children()) {
        if (!named(list, "sheets")) continue;
        for (auto s : list.children()) {
            if (!named(s, "sheet")) continue;
            Sheet sheet;
            sheet.name = s.attribute("name").value();
            auto it = rels.find(attribute_prefixed(s, "id").value());
            if (it != rels.end()) {
                auto index = archive.find(resolve_part("xl", it->second));
                if (index && declares_too_many_cells(archive, *index, limits.max_sheet_cells))
                    return err(refused_area(limits.max_sheet_cells));
                auto xml = index ? archive.read(*index) : Result<std::string>(err("missing"));
                if (archive.refusal()) return err(*archive.refusal());
                if (xml) {
                    auto read = read_xlsx_sheet(std::move(*xml), shared, sheet, limits);
                    if (!read && read.error().starts_with("Refused:")) return err(read.error());
                    sheet.loaded = read.ok();
                }
            }
            sheets.push_back(std::move(sheet));
        }
    }
    return sheets;
}

// ---- binary workbook (BIFF12) ---------------------------------------------

class Records {
public:
    explicit Records(std::string_view data) : data_(data) {}
    // The next record's type and body; false at the end or on a cut record.
    bool next(uint32_t& type, std::string_view& body) {
        if (pos_ >= data_.size()) return false;
        uint32_t t = 0;
        for (int k = 0; k < 2; ++k) {
            if (pos_ >= data_.size()) return false;
            auto b = static_cast<unsigned char>(data_[pos_++]);
            t |= static_cast<uint32_t>(b & 0x7f) << (7 * k);
            if (!(b & 0x80)) break;
        }
        uint32_t size = 0;
        for (int k = 0; k < 4; ++k) {
            if (pos_ >= data_.size()) return false;
            auto b = static_cast<unsigned char>(data_[pos_++]);
            size |= static_cast<uint32_t>(b & 0x7f) << (7 * k);
            if (!(b & 0x80)) break;
        }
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
    if (count > (body.size() - at) / 2) return false;
    out.clear();
    for (uint32_t k = 0; k < count; ++k) {
        char32_t u = static_cast<unsigned char>(body[at]) | static_cast<unsigned char>(body[at + 1]) << 8;
        at += 2;
        if (u >= 0xD800 && u < 0xDC00 && k + 1 < count) {
            char32_t lo = static_cast<unsigned char>(body[at]) | static_cast<unsigned char>(body[at + 1]) << 8;
            if (lo >= 0xDC00 && lo < 0xE000) {
                u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                at += 2;
                ++k;
            }
        }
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

Status<> read_xlsb_sheet(std::string_view data, const std::vector<std::string>& shared, Sheet& sheet,
                         const Limits& limits) {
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
        if (!sink.add(row, col, std::move(value))) return err(refused_area(limits.max_sheet_cells));
    }
    return ok_status();
}

Result<std::vector<Sheet>> read_xlsb(ZipArchive& archive, const Limits& limits) {
    auto wb_index = archive.find("xl/workbook.bin");
    if (!wb_index) return err("the workbook part xl/workbook.bin is missing");
    ORMA_ASSIGN_OR_RETURN(auto wb, archive.read(*wb_index));
    auto rels = read_relationships(archive, "xl/_rels/workbook.bin.rels");

    std::vector<std::string> shared;
    if (auto sst_index = archive.find("xl/sharedStrings.bin")) {
        auto sst = archive.read(*sst_index);
        if (archive.refusal()) return err(*archive.refusal());
        if (sst) {
            Records records(*sst);
            uint32_t type;
            std::string_view body;
            while (records.next(type, body)) {
                if (type != 19) continue;  // string item: flags byte, then the string
                size_t at = 1;
                std::string s;
                if (get_wide_string(body, at, s))
                    shared.push_back(std::move(s));
                else
                    shared.emplace_back();
            }
        }
    }

    std::vector<Sheet> sheets;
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
            auto data = index ? archive.read(*index) : Result<std::string>(err("missing"));
            if (archive.refusal()) return err(*archive.refusal());
            if (data) {
                ORMA_TRY(read_xlsb_sheet(*data, shared, sheet, limits));
                sheet.loaded = true;
            }
        }
        sheets.push_back(std::move(sheet));
    }
    return sheets;
}

// ---- OpenDocument ---------------------------------------------------------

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

Status<> read_ods_table(const pugi::xml_node& table, Sheet& sheet, const Limits& limits) {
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
        uint64_t col = 0;
        for (auto c : n.children()) {
            if (!named(c, "table-cell") && !named(c, "covered-table-cell")) continue;
            uint64_t cols = repeat_count(c, "table:number-columns-repeated");
            CellValue v = ods_cell_value(c);
            if (v.kind != Kind::empty) {
                // A repeated value costs a cell per repetition, so the cap
                // bounds it; repeated empty cells only move the column.
                if (values.size() + cols > limits.max_sheet_cells) return err(refused_area(limits.max_sheet_cells));
                for (uint64_t k = 0; k < cols; ++k) values.emplace_back(col + k, v);
            }
            col += cols;
        }
        if (!values.empty()) {
            // Checked before a repeated row is laid out, so the refusal
            // costs nothing.
            if (sheet.cells.size() + values.size() * rows > limits.max_sheet_cells)
                return err(refused_area(limits.max_sheet_cells));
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

Result<std::vector<Sheet>> read_ods(ZipArchive& archive, const Limits& limits) {
    auto index = archive.find("content.xml");
    if (!index) return err("the content part content.xml is missing");
    ORMA_ASSIGN_OR_RETURN(auto xml, archive.read(*index));
    pugi::xml_document doc;
    ORMA_TRY(parse_xml(xml, doc));
    std::vector<Sheet> sheets;
    for (auto body : doc.document_element().children()) {
        if (!named(body, "body")) continue;
        for (auto ss : body.children()) {
            if (!named(ss, "spreadsheet")) continue;
            for (auto table : ss.children()) {
                if (!named(table, "table")) continue;
                Sheet sheet;
                sheet.name = table.attribute("table:name").value();
                ORMA_TRY(read_ods_table(table, sheet, limits));
                sheet.loaded = true;
                sheets.push_back(std::move(sheet));
            }
        }
    }
    if (sheets.empty()) return err("the OpenDocument file holds no spreadsheet");
    return sheets;
}

// ---- legacy binary (BIFF, through FreeXL) ---------------------------------

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// FreeXL hands dates and times over as text ("YYYY-MM-DD", "YYYY-MM-DD
// HH:MM:SS", "HH:MM:SS"); the serial day number is rebuilt from it (to the
// second: FreeXL keeps no finer part).
std::optional<double> serial_from_text(std::string_view text, bool mode_1904) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    double days = 0;
    if (text.size() >= 10 && text[4] == '-') {
        if (std::sscanf(std::string(text.substr(0, 10)).c_str(), "%d-%d-%d", &y, &mo, &d) != 3) return std::nullopt;
        int64_t epoch = mode_1904 ? days_from_civil(1904, 1, 1) : days_from_civil(1899, 12, 30);
        days = static_cast<double>(days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) - epoch);
        text.remove_prefix(std::min<size_t>(11, text.size()));
    }
    if (!text.empty()) {
        if (std::sscanf(std::string(text).c_str(), "%d:%d:%d", &h, &mi, &s) != 3) return std::nullopt;
        days += (h * 3600.0 + mi * 60.0 + s) / 86400.0;
    }
    return days;
}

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
        unsigned rows = 0;
        unsigned short cols = 0;
        if (freexl_select_active_worksheet(handle, static_cast<unsigned short>(i)) != FREEXL_OK ||
            freexl_worksheet_dimensions(handle, &rows, &cols) != FREEXL_OK) {
            sheets.push_back(std::move(sheet));
            continue;
        }
        // The declared dimensions are the loop's bounds: a sheet wider than
        // the cap is refused before its cells are visited.
        if (uint64_t{rows} * cols > limits.max_sheet_cells) return err(refused_area(limits.max_sheet_cells));
        CellSink sink(sheet, limits.max_sheet_cells);
        bool ok = true;
        for (unsigned r = 0; r < rows && ok; ++r)
            for (unsigned short c = 0; c < cols; ++c) {
                FreeXL_CellValue v;
                if (freexl_get_cell_value(handle, r, c, &v) != FREEXL_OK) continue;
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
                if (!sink.add(r, c, std::move(value))) {
                    return err(refused_area(limits.max_sheet_cells));
                }
            }
        sheet.loaded = ok;
        sheets.push_back(std::move(sheet));
    }
    return sheets;
}

}  // namespace

Result<std::vector<Sheet>> read_workbook(std::string_view bytes, const Limits& limits) {
    static constexpr std::string_view kOle2("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    if (bytes.starts_with(kOle2)) return read_xls(bytes, limits);
    if (!looks_like_zip(bytes))
        return err("the content is no workbook (neither a legacy, Office Open XML, binary nor OpenDocument one)");
    auto archive = ZipArchive::open(bytes, limits);
    if (!archive) return err(archive.error());
    Result<std::vector<Sheet>> sheets = err("no workbook part");
    if (archive->find("xl/workbook.xml"))
        sheets = read_xlsx(*archive, limits);
    else if (archive->find("xl/workbook.bin"))
        sheets = read_xlsb(*archive, limits);
    else if (archive->find("content.xml"))
        sheets = read_ods(*archive, limits);
    else
        return err("the archive holds no workbook part (xl/workbook.xml, xl/workbook.bin or content.xml)");
    if (archive->refusal()) return err(*archive->refusal());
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

Result<std::vector<std::string>> sheet_row_lines(const std::vector<Cell>& cells, uint64_t max_cells) {
    std::vector<std::string> lines;
    if (cells.empty()) return lines;
    uint32_t r0 = UINT32_MAX, r1 = 0, c0 = UINT32_MAX, c1 = 0;
    for (const auto& c : cells) {
        r0 = std::min(r0, c.row);
        r1 = std::max(r1, c.row);
        c0 = std::min(c0, c.col);
        c1 = std::max(c1, c.col);
    }
    const uint64_t width = uint64_t{c1} - c0 + 1, height = uint64_t{r1} - r0 + 1;
    if (width * height > max_cells) return err(refused_area(max_cells));
    std::vector<const Cell*> order;
    order.reserve(cells.size());
    for (const auto& c : cells) order.push_back(&c);
    std::stable_sort(order.begin(), order.end(),
                     [](const Cell* a, const Cell* b) { return a->row != b->row ? a->row < b->row : a->col < b->col; });
    lines.reserve(static_cast<size_t>(height));
    size_t k = 0;
    for (uint64_t r = r0; r <= r1; ++r) {
        std::string line;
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
        lines.push_back(std::move(line));
    }
    return lines;
}

Result<std::string> read_spreadsheet(std::string_view bytes) {
    auto sheets = read_workbook(bytes);
    if (!sheets) {
        if (sheets.error().starts_with("Refused:")) return err(sheets.error());
        return err("Could not parse spreadsheet: " + sheets.error());
    }
    std::string out;
    for (const Sheet& s : *sheets) {
        if (!s.loaded) continue;
        ORMA_ASSIGN_OR_RETURN(auto lines, sheet_row_lines(s.cells, kDefaultLimits.max_sheet_cells));
        if (lines.empty()) continue;
        if (!out.empty()) out += "\n\n";
        out += "Sheet: " + s.name + "\n";
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i) out += '\n';
            out += (lines)[i];
        }
    }
    if (out.empty()) return err("Spreadsheet has no readable data");
    return out;
}

}  // namespace ormalux::services::document_readers
