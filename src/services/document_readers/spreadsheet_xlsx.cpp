/*
 * Reads a workbook's sheets from its XML parts: shared strings first, then each listed sheet
 * through its relationship id. read_sheet_part tries SheetStream, which builds cells while the
 * part is being parsed, and falls back to read_xlsx_sheet, which walks a parsed tree. The two must
 * yield the same cells, so a change to one decoder's rules belongs in the other as well. Both fill
 * the same Sheet and draw on one TextBudget that spans the workbook, which is why a fallback first
 * undoes what the stream did to them.
 */
#include "services/document_readers/spreadsheet_formats.h"

#include <expat.h>

#include <cstring>

#include "services/document_readers/parts.h"
#include "services/document_readers/streamed_part.h"
#include "services/document_readers/xml.h"

// Office Open XML workbooks: the shared strings, then each sheet part's
// cells, a part that declares too wide a range refused before it is read.
namespace ormalux::services::document_readers {

namespace {

using Kind = CellValue::Kind;

// "B12" gives row 11, column 1.
bool parse_cell_ref(std::string_view ref, uint32_t& row, uint32_t& col) {
    uint64_t c = 0, r = 0;
    size_t i = 0;
    while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
        // Letters are base-26 digits that run from 1 to 26, with no zero: "AA" is 1 * 26 + 1 = 27,
        // hence column 26 counted from zero. Setting bit 0x20 folds upper case to lower.
        c = c * 26 + static_cast<uint64_t>((ref[i] | 0x20) - 'a' + 1);
        // The bounds here and on the row stop a long run of letters or digits before it can
        // overflow, and make the narrowing to 32 bits below lossless.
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
    // Items without any text give an empty string, which still has to be stored, as cells address
    // the list by position.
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

// The shared strings' bytes that the sheet's cells copy, one per reference.
uint64_t shared_text_bytes(const pugi::xml_node& data, const std::vector<std::string>& shared) {
    uint64_t total = 0;
    for (auto row : data.children()) {
        if (!named(row, "row")) continue;
        for (auto c : row.children()) {
            if (!named(c, "c") || std::string_view(c.attribute("t").value()) != "s") continue;
            for (auto k : c.children()) {
                if (!named(k, "v")) continue;
                auto idx = parse_double(k.child_value());
                // The same index test as in the cell loop, so what is counted is what can be
                // copied. The sum is capped so that further additions cannot wrap.
                if (idx && *idx >= 0 && *idx < static_cast<double>(shared.size()))
                    total = std::min(total + shared[static_cast<size_t>(*idx)].size(), UINT64_MAX / 2);
            }
        }
    }
    return total;
}

Status<> read_xlsx_sheet(std::string xml, const std::vector<std::string>& shared, Sheet& sheet, const Limits& limits,
                         TextBudget& budget) {
    pugi::xml_document doc;
    if (auto parsed = parse_xml(xml, doc); !parsed) return parsed;
    CellSink sink(sheet, limits.max_sheet_cells);
    // The unprefixed name is tried first; the loop is for a part whose elements carry a namespace
    // prefix, and keeps the last match. With no match `data` is a null node, whose children are an
    // empty range, so the sheet reads as empty rather than failing.
    pugi::xml_node data = doc.document_element().child("sheetData");
    if (!data)
        for (auto c : doc.document_element().children())
            if (named(c, "sheetData")) data = c;
    // Charged in one go before any cell is built, unlike the stream, which charges cell by cell.
    if (!budget.take(shared_text_bytes(data, shared))) return err(budget.refusal());
    uint32_t next_row = 0;
    for (auto row : data.children()) {
        if (!named(row, "row")) continue;
        uint32_t r = next_row;
        // A row without a usable number follows the one before it. With r="5" the row is 4 counted
        // from zero, and an unnumbered row after it becomes 5.
        if (auto attr = row.attribute("r")) {
            auto v = parse_double(attr.value());
            if (v && *v >= 1 && *v <= (1u << 24)) r = static_cast<uint32_t>(*v) - 1;
        }
        next_row = r + 1;
        uint32_t next_col = 0;
        for (auto c : row.children()) {
            if (!named(c, "c")) continue;
            uint32_t rr = r, cc = next_col;
            // The cell's own reference wins over the running position, its row included, but a
            // differing row applies to this cell alone: `r` stays as it is for the cells after it.
            if (auto ref = c.attribute("r")) {
                uint32_t pr, pc;
                if (parse_cell_ref(ref.value(), pr, pc)) {
                    rr = pr;
                    cc = pc;
                }
            }
            // Set from the column actually used, so a cell without a reference after "D1" goes to
            // column 4, the fifth.
            next_col = cc + 1;
            std::string_view type = c.attribute("t").value();
            pugi::xml_node v;
            pugi::xml_node is;
            // Where an element is repeated the last one counts; the stream gets the same result by
            // clearing its buffer at each start tag.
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
                // The range is tested while the index is still a double, since converting a
                // negative or oversized one to size_t is undefined. A bad index leaves the cell
                // without a value instead of failing the sheet.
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
            if (!sink.add(rr, cc, std::move(value))) return err(refused_cells(limits.max_sheet_cells));
        }
    }
    return ok_status();
}

// A sheet part's cells read as the part streams in: the same cells that
// read_xlsx_sheet takes from the tree. A value with markup inside, a comment
// or instruction within a value, or two sheetData elements make it give up.
class SheetStream : public StreamedPart<SheetStream> {
public:
    SheetStream(const std::vector<std::string>& shared, Sheet& sheet, const Limits& limits, TextBudget& budget)
        : shared_(shared), sink_(sheet, limits.max_sheet_cells), max_cells_(limits.max_sheet_cells), budget_(budget) {}

private:
    friend class StreamedPart<SheetStream>;
    // An element's role depends on its parent's role as well as its name, so a "t" counts only
    // below an inline string or one of its runs. Children of Other are Other too, which shuts out
    // whole subtrees such as phonetic guides.
    enum class Role : unsigned char { Other, Root, Data, Row, Cell, Value, Inline, InlineText, Run, RunText };

    static bool holds_text(Role r) { return r == Role::Value || r == Role::InlineText || r == Role::RunText; }
    bool reads_text() const { return !roles_.empty() && holds_text(roles_.back()); }

    Role role_of(const char* name) {
        const Role parent = roles_.empty() ? Role::Other : roles_.back();
        const char* l = local_part(name);
        if (roles_.empty()) return Role::Root;
        if (parent == Role::Root && std::strcmp(l, "sheetData") == 0) {
            // The tree reader settles on a single sheetData after seeing them all, a choice the
            // stream cannot make once the first one's cells are already in the sink.
            if (++data_seen_ > 1) stop(Outcome::gave_up);
            return Role::Data;
        }
        if (parent == Role::Data && std::strcmp(l, "row") == 0) return Role::Row;
        if (parent == Role::Row && std::strcmp(l, "c") == 0) return Role::Cell;
        if (parent == Role::Cell && std::strcmp(l, "v") == 0) return Role::Value;
        if (parent == Role::Cell && std::strcmp(l, "is") == 0) return Role::Inline;
        if (parent == Role::Inline && std::strcmp(l, "t") == 0) return Role::InlineText;
        if (parent == Role::Inline && std::strcmp(l, "r") == 0) return Role::Run;
        if (parent == Role::Run && std::strcmp(l, "t") == 0) return Role::RunText;
        return Role::Other;
    }

    static void on_start(void* self, const XML_Char* name, const XML_Char** attributes) {
        SheetStream& s = of(self);
        // pugixml's child_value gives only the first piece of text, while the handlers here would
        // join the text on both sides of a nested element. Giving up leaves the answer to the
        // tree.
        if (s.reads_text()) return s.stop(Outcome::gave_up);
        const Role role = s.role_of(name);
        // Pushed for ignored elements as well, so that each end tag pops the role of its own start
        // tag.
        s.roles_.push_back(role);
        if (role == Role::Row) s.start_row(attribute(attributes, "r"));
        if (role == Role::Cell) s.start_cell(attribute(attributes, "r"), attribute(attributes, "t"));
        if (role == Role::Value) {
            s.has_value_ = true;
            s.value_.clear();
        }
        if (role == Role::Inline) {
            s.has_inline_ = true;
            s.inline_.clear();
        }
    }
    static void on_end(void* self, const XML_Char*) {
        SheetStream& s = of(self);
        const Role role = s.roles_.back();
        s.roles_.pop_back();
        if (role == Role::Cell) s.end_cell();
    }
    static void on_characters(void* self, const XML_Char* text, int len) {
        SheetStream& s = of(self);
        if (s.roles_.empty()) return;
        const Role role = s.roles_.back();
        // Expat may hand over one run of text in several calls, at a buffer's end or around an
        // entity, so the pieces are appended and read only when the cell closes.
        if (role == Role::Value) s.value_.append(text, static_cast<size_t>(len));
        if (role == Role::InlineText || role == Role::RunText) s.inline_.append(text, static_cast<size_t>(len));
    }

    void start_row(const char* r) {
        row_ = next_row_;
        if (r) {
            auto v = parse_double(r);
            if (v && *v >= 1 && *v <= (1u << 24)) row_ = static_cast<uint32_t>(*v) - 1;
        }
        next_row_ = row_ + 1;
        next_col_ = 0;
    }
    void start_cell(const char* r, const char* t) {
        cell_row_ = row_;
        cell_col_ = next_col_;
        uint32_t pr, pc;
        if (r && parse_cell_ref(r, pr, pc)) {
            cell_row_ = pr;
            cell_col_ = pc;
        }
        next_col_ = cell_col_ + 1;
        type_ = t ? t : "";
        // Only the flags are reset. The buffers may still hold an earlier cell's text, which
        // end_cell must not use unless the matching flag is set again.
        has_value_ = has_inline_ = false;
    }
    void end_cell() {
        CellValue value;
        if (type_ == "inlineStr") {
            // The moved-from buffer is cleared when the next inline string starts, so its state
            // does not matter until then.
            if (has_inline_) value = text_value(Kind::text, std::move(inline_));
        } else if (!has_value_) {
            // no value: an empty cell
        } else if (type_ == "s") {
            auto idx = parse_double(value_);
            if (idx && *idx >= 0 && *idx < static_cast<double>(shared_.size())) {
                const std::string& text = shared_[static_cast<size_t>(*idx)];
                // Charged before the copy is made. On a refusal the cell is dropped and the parser
                // stopped, and the refusal's text reaches the caller through stream_part.
                if (!budget_.take(text.size())) return refuse(budget_.refusal());
                value = text_value(Kind::text, text);
            }
        } else if (type_ == "str") {
            value = text_value(Kind::text, value_);
        } else if (type_ == "b") {
            value = bool_value(value_ == "1" || value_ == "true");
        } else if (type_ == "e") {
            value = text_value(Kind::error, value_);
        } else if (type_ == "d") {
            value = text_value(Kind::iso_text, value_);
        } else if (auto d = parse_double(value_)) {
            value = number_value(*d);
        }
        if (!sink_.add(cell_row_, cell_col_, std::move(value))) refuse(refused_cells(max_cells_));
    }

    const std::vector<std::string>& shared_;
    CellSink sink_;
    const uint64_t max_cells_;
    TextBudget& budget_;
    // Roles of the elements now open, outermost first.
    std::vector<Role> roles_;
    int data_seen_ = 0;
    // All positions count from zero; the next_ ones are used where a row or cell does not give its
    // own.
    uint32_t row_ = 0, next_row_ = 0, next_col_ = 0, cell_row_ = 0, cell_col_ = 0;
    std::string type_, value_, inline_;
    bool has_value_ = false, has_inline_ = false;
};

// A sheet part's cells: streamed, or read as a tree where the stream gives
// up. A refusal of either is the answer.
Status<> read_sheet_part(ZipArchive& archive, uint64_t index, const std::vector<std::string>& shared, Sheet& sheet,
                         const Limits& limits, TextBudget& budget) {
    // The stream may spend part of the budget before it gives up. If it had charged 300 bytes, the
    // tree would charge those same cells again, so the state from before the attempt is kept to go
    // back to.
    const TextBudget before = budget;
    {
        // The inner scope ends the stream, and with it the parser and the sink that refers to the
        // sheet, before the sheet is emptied and the tree is built.
        SheetStream stream(shared, sheet, limits, budget);
        ORMA_ASSIGN_OR_RETURN(const bool read, stream_part(archive, index, stream));
        if (read) return ok_status();
    }
    // Cells that were added before the stream gave up would otherwise appear twice.
    sheet.cells.clear();
    budget = before;
    auto xml = archive.read(index);
    if (archive.refusal()) return err(*archive.refusal());
    ORMA_TRY(xml);
    return read_xlsx_sheet(std::move(*xml), shared, sheet, limits, budget);
}

}  // namespace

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
        // A refusal must end the read here. Any other failure, in reading or in parsing, leaves
        // the list empty, and the sheets are still read with their shared-string cells lacking a
        // value.
        if (archive.refusal()) return err(*archive.refusal());
        pugi::xml_document sst;
        if (sst_xml && parse_xml(*sst_xml, sst))
            for (auto si : sst.document_element().children())
                if (named(si, "si")) shared.push_back(string_item_text(si));
    }

    std::vector<Sheet> sheets;
    TextBudget budget(limits.max_sheet_text_bytes);
    for (auto list : wb.document_element().children()) {
        if (!named(list, "sheets")) continue;
        for (auto s : list.children()) {
            if (!named(s, "sheet")) continue;
            Sheet sheet;
            sheet.name = s.attribute("name").value();
            auto it = rels.find(attribute_prefixed(s, "id").value());
            if (it != rels.end()) {
                auto index = archive.find(resolve_part("xl", it->second));
                if (index) {
                    auto read = read_sheet_part(archive, *index, shared, sheet, limits, budget);
                    // Errors are told apart by their text: one that starts with "Refused:" ends
                    // the whole workbook, any other only leaves this sheet marked as not loaded. A
                    // new limit's message must keep that prefix to have the same effect.
                    if (!read && read.error().starts_with("Refused:")) return err(read.error());
                    sheet.loaded = read.ok();
                }
            }
            // Added whether or not its cells were read, so the result keeps the workbook's sheet
            // order and names.
            sheets.push_back(std::move(sheet));
        }
    }
    return sheets;
}

}  // namespace ormalux::services::document_readers
