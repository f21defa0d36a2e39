#include <expat.h>

#include <cstring>

#include "services/document_readers/spreadsheet_formats.h"
#include "services/document_readers/streamed_part.h"
#include "services/document_readers/xml.h"

// OpenDocument spreadsheets: the tables of content.xml, with their repeated
// rows and columns, read as the part streams in; the tree of the part only
// where the stream cannot be sure to read it the same way.
namespace ormalux::services::document_readers {

namespace {

using Kind = CellValue::Kind;

uint64_t repeat_of(const char* value) {
    if (!value) return 1;
    auto v = parse_double(value);
    if (!v || *v < 1) return 1;
    return *v > 1e9 ? 1000000000ull : static_cast<uint64_t>(*v);
}

uint64_t repeat_count(const pugi::xml_node& n, const char* attr) {
    auto a = n.attribute(attr);
    return a ? repeat_of(a.value()) : 1;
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

// A cell's value from its attributes (`attribute` gives nullptr for one that
// is absent); `text` gives the text of its paragraphs, where the value is that.
template <class Attribute, class Text>
CellValue ods_value(const Attribute& attribute, const Text& text) {
    auto value_of = [&](const char* name) {
        const char* v = attribute(name);
        return std::string_view(v ? v : "");
    };
    std::string_view type = value_of("office:value-type");
    if (type == "float" || type == "percentage" || type == "currency") {
        if (auto d = parse_double(value_of("office:value"))) return number_value(*d);
        return {};
    }
    if (type == "date") return text_value(Kind::iso_text, std::string(value_of("office:date-value")));
    if (type == "time") return text_value(Kind::iso_text, std::string(value_of("office:time-value")));
    if (type == "boolean") {
        std::string_view b = value_of("office:boolean-value");
        return bool_value(b == "true" || b == "1");
    }
    if (type == "string") {
        if (const char* a = attribute("office:string-value")) return text_value(Kind::text, a);
        return text_value(Kind::text, text());
    }
    std::string paragraphs = text();
    if (!paragraphs.empty()) return text_value(Kind::text, std::move(paragraphs));
    return {};
}

// Whether a cell of these attributes takes its value from its paragraphs.
template <class Attribute>
bool ods_value_is_text(const Attribute& attribute) {
    const char* t = attribute("office:value-type");
    std::string_view type = t ? t : "";
    if (type == "string") return attribute("office:string-value") == nullptr;
    return type != "float" && type != "percentage" && type != "currency" && type != "date" && type != "time" &&
           type != "boolean";
}

CellValue ods_cell_value(const pugi::xml_node& cell) {
    return ods_value(
        [&](const char* name) -> const char* {
            auto a = cell.attribute(name);
            return a ? a.value() : nullptr;
        },
        [&] { return ods_cell_text(cell); });
}

// One row's cells as the table is read (from the tree or the stream): each
// non-empty value is counted against the caps and the budget as it comes,
// and the row is laid out, times its repeats, when it ends.
class RowCells {
public:
    RowCells(Sheet& sheet, const Limits& limits, TextBudget& budget)
        : sheet_(sheet), sink_(sheet, limits.max_sheet_cells), max_cells_(limits.max_sheet_cells), budget_(budget) {}

    void start_row(uint64_t rows) {
        rows_ = rows;
        values_.clear();
        col_ = row_text_ = 0;
    }
    Status<> add_cell(uint64_t cols, CellValue v) {
        if (v.kind != Kind::empty) {
            // A repeated value costs a cell per repetition, so the cap
            // bounds it; repeated empty cells only move the column.
            if (values_.size() + cols > max_cells_) return err(refused_cells(max_cells_));
            // So does its text, once per repeat of the row too (below).
            const uint64_t text = v.text.size();
            if (cols != 0 && text > (UINT64_MAX - row_text_) / cols) return err(budget_.refusal());
            row_text_ += text * cols;
            if (!budget_.fits(row_text_)) return err(budget_.refusal());
            for (uint64_t k = 0; k < cols; ++k) values_.emplace_back(col_ + k, v);
        }
        col_ += cols;
        return ok_status();
    }
    Status<> end_row() {
        if (!values_.empty()) {
            // Checked before a repeated row is laid out, so the refusal
            // costs nothing.
            if (sheet_.cells.size() + values_.size() * rows_ > max_cells_) return err(refused_cells(max_cells_));
            if (!budget_.take(row_text_, rows_)) return err(budget_.refusal());
            for (uint64_t k = 0; k < rows_; ++k)
                for (const auto& [c, v] : values_)
                    if (row_ + k > UINT32_MAX || c > UINT32_MAX ||
                        !sink_.add(static_cast<uint32_t>(row_ + k), static_cast<uint32_t>(c), v))
                        return err(refused_cells(max_cells_));
        }
        row_ += rows_;
        return ok_status();
    }

private:
    Sheet& sheet_;
    CellSink sink_;
    const uint64_t max_cells_;
    TextBudget& budget_;
    uint64_t row_ = 0, rows_ = 1, col_ = 0, row_text_ = 0;
    std::vector<std::pair<uint64_t, CellValue>> values_;  // column, value of one row
};

Status<> read_ods_table(const pugi::xml_node& table, Sheet& sheet, const Limits& limits, TextBudget& budget) {
    RowCells cells(sheet, limits, budget);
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
        cells.start_row(repeat_count(n, "table:number-rows-repeated"));
        for (auto c : n.children()) {
            if (!named(c, "table-cell") && !named(c, "covered-table-cell")) continue;
            ORMA_TRY(cells.add_cell(repeat_count(c, "table:number-columns-repeated"), ods_cell_value(c)));
        }
        ORMA_TRY(cells.end_row());
    }
    return ok_status();
}

Result<std::vector<Sheet>> read_ods_tree(ZipArchive& archive, uint64_t index, const Limits& limits) {
    ORMA_ASSIGN_OR_RETURN(auto xml, archive.read(index));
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
    return sheets;
}

// content.xml read as it streams in: the same cells that read_ods_tree takes.
// A comment or instruction inside a cell makes it give up.
class OdsStream : public StreamedPart<OdsStream> {
public:
    OdsStream(const Limits& limits, TextBudget& budget) : limits_(limits), budget_(budget) {}
    std::vector<Sheet>& sheets() { return sheets_; }

private:
    friend class StreamedPart<OdsStream>;
    // Where an element stands: the path to the tables and their rows and
    // cells, a cell's paragraphs and what inside them gives text.
    enum class Role : unsigned char {
        Other,
        Root,
        Body,
        Spreadsheet,
        Table,
        Group,
        Row,
        Cell,
        Paragraph,
        Inline,
        Space,
        Skipped
    };

    static bool is(const char* local, const char* name) { return std::strcmp(local, name) == 0; }
    bool in_cell() const { return cell_depth_ > 0; }
    bool reads_text() const { return in_cell(); }

    void check(Status<> s) {
        if (!s) refuse(s.take_error());
    }

    Role role_of(const char* name) const {
        if (roles_.empty()) return Role::Root;
        const Role parent = roles_.back();
        const char* l = local_part(name);
        switch (parent) {
            case Role::Root:
                return is(l, "body") ? Role::Body : Role::Other;
            case Role::Body:
                return is(l, "spreadsheet") ? Role::Spreadsheet : Role::Other;
            case Role::Spreadsheet:
                return is(l, "table") ? Role::Table : Role::Other;
            case Role::Table:
            case Role::Group:
                if (is(l, "table-row-group") || is(l, "table-header-rows") || is(l, "table-rows")) return Role::Group;
                return is(l, "table-row") ? Role::Row : Role::Other;
            case Role::Row:
                return is(l, "table-cell") || is(l, "covered-table-cell") ? Role::Cell : Role::Other;
            case Role::Cell:
                return is(l, "p") || is(l, "h") ? Role::Paragraph : Role::Other;
            case Role::Paragraph:
            case Role::Inline:
                if (is(l, "s") || is(l, "tab") || is(l, "line-break")) return Role::Space;
                return is(l, "annotation") || is(l, "note") ? Role::Skipped : Role::Inline;
            default:
                return Role::Other;
        }
    }

    // Text between two tags: kept whole, except that text of white space
    // alone is dropped unless it is all its element holds, as the tree does.
    void flush_run(bool at_own_end) {
        if (run_.empty()) return;
        const bool blank = run_.find_first_not_of(" \t\r\n") == std::string::npos;
        if (!blank || (at_own_end && !had_child_)) text_ += run_;
        run_.clear();
    }

    static void on_start(void* self, const XML_Char* name, const XML_Char** attributes) {
        OdsStream& s = of(self);
        const Role role = s.role_of(name);
        if (s.in_cell()) {
            s.flush_run(false);
            s.had_child_ = true;
            ++s.cell_depth_;
        }
        s.roles_.push_back(role);
        s.had_child_ = false;
        switch (role) {
            case Role::Table:
                s.sheets_.emplace_back();
                s.sheets_.back().name = attribute(attributes, "table:name") ? attribute(attributes, "table:name") : "";
                s.rows_.emplace(s.sheets_.back(), s.limits_, s.budget_);
                break;
            case Role::Row:
                s.rows_->start_row(repeat_of(attribute(attributes, "table:number-rows-repeated")));
                break;
            case Role::Cell:
                s.start_cell(attributes);
                break;
            case Role::Paragraph:
                if (s.paragraphs_++ > 0) s.text_ += '\n';
                break;
            case Role::Space:
                if (s.collecting_ && s.skip_depth_ == 0) {
                    const char* l = local_part(name);
                    if (is(l, "s"))
                        s.text_.append(std::min<uint64_t>(repeat_of(attribute(attributes, "text:c")), 1024), ' ');
                    else
                        s.text_ += is(l, "tab") ? '\t' : '\n';
                }
                ++s.skip_depth_;
                break;
            case Role::Skipped:
                ++s.skip_depth_;
                break;
            default:
                break;
        }
    }
    static void on_end(void* self, const XML_Char*) {
        OdsStream& s = of(self);
        const Role role = s.roles_.back();
        if (s.in_cell()) {
            s.flush_run(true);
            --s.cell_depth_;
        }
        s.roles_.pop_back();
        s.had_child_ = true;  // for the parent: this element was a child of it
        switch (role) {
            case Role::Table:
                s.sheets_.back().loaded = true;
                s.rows_.reset();
                break;
            case Role::Row:
                s.check(s.rows_->end_row());
                break;
            case Role::Cell:
                s.end_cell();
                break;
            case Role::Space:
            case Role::Skipped:
                --s.skip_depth_;
                break;
            default:
                break;
        }
    }
    static void on_characters(void* self, const XML_Char* text, int len) {
        OdsStream& s = of(self);
        if (!s.collecting_ || s.skip_depth_ > 0 || s.roles_.empty()) return;
        const Role role = s.roles_.back();
        if (role == Role::Paragraph || role == Role::Inline) s.run_.append(text, static_cast<size_t>(len));
    }

    void start_cell(const XML_Char** attributes) {
        cell_depth_ = 1;
        paragraphs_ = 0;
        skip_depth_ = 0;
        text_.clear();
        run_.clear();
        cols_ = repeat_of(attribute(attributes, "table:number-columns-repeated"));
        auto get = [&](const char* name) { return attribute(attributes, name); };
        collecting_ = ods_value_is_text(get);
        // The value's attributes are gone after this call: the value is
        // made now, and a value of text gets its text at the cell's end (a
        // string cell's even when it is empty).
        const char* type = get("office:value-type");
        string_cell_ = type && std::strcmp(type, "string") == 0;
        if (!collecting_) value_ = ods_value(get, [] { return std::string(); });
    }
    void end_cell() {
        cell_depth_ = 0;
        if (collecting_)
            value_ = text_.empty() && !string_cell_ ? CellValue{} : text_value(Kind::text, std::move(text_));
        collecting_ = false;
        check(rows_->add_cell(cols_, std::move(value_)));
        value_ = {};
    }

    const Limits& limits_;
    TextBudget& budget_;
    std::vector<Role> roles_;
    std::vector<Sheet> sheets_;
    std::optional<RowCells> rows_;  // of the table being read
    // The cell being read: its depth below the row (0: none), its repeats,
    // its value, and when that is its text, the text so far.
    uint64_t cell_depth_ = 0, cols_ = 1, paragraphs_ = 0, skip_depth_ = 0;
    bool collecting_ = false, string_cell_ = false, had_child_ = false;
    CellValue value_;
    std::string text_, run_;
};

}  // namespace

Result<std::vector<Sheet>> read_ods(ZipArchive& archive, const Limits& limits) {
    auto index = archive.find("content.xml");
    if (!index) return err("the content part content.xml is missing");
    Result<std::vector<Sheet>> sheets = err("");
    {
        TextBudget budget(limits.max_sheet_text_bytes);
        OdsStream stream(limits, budget);
        ORMA_ASSIGN_OR_RETURN(const bool read, stream_part(archive, *index, stream));
        if (read) sheets = std::move(stream.sheets());
    }
    if (!sheets) sheets = read_ods_tree(archive, *index, limits);
    if (sheets && sheets->empty()) return err("the OpenDocument file holds no spreadsheet");
    return sheets;
}

}  // namespace ormalux::services::document_readers
