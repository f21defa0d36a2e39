// Workbooks built in memory: cell display texts, the row layout, and the
// Office Open XML and OpenDocument readers.
#include "services/document_readers/spreadsheet.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "services/document_readers/sandbox.h"
#include "support/temp_dir.h"
#include "support/xlsb_builder.h"
#include "support/zip_builder.h"
#include "util/files.h"

namespace ormalux::services::document_readers {
namespace {

using ormalux::testing::le32;
using ormalux::testing::make_zip;
using ormalux::testing::xlsb;
using ormalux::testing::xlsb_record;
using Kind = CellValue::Kind;

// Shorthand for the kind most of these tests use. The kind and the field it selects have to be set
// together, since `cell_display_text` goes by the kind. The other kinds are filled in by hand in
// the test below.
CellValue number(double d) {
    CellValue v;
    v.kind = Kind::number;
    v.number = d;
    return v;
}

// One value of each kind against its text. A default `CellValue` stands for an empty cell and
// gives an empty string, which is what leaves bare tabs in the rows laid out further down.
TEST(extract_spreadsheet_cells, DisplayTextByKind) {
    CellValue integer;
    integer.kind = Kind::integer;
    integer.integer = -42;
    CellValue yes;
    yes.kind = Kind::boolean;
    yes.boolean = true;
    CellValue date;
    date.kind = Kind::date_serial;
    // A serial comes out as its plain number, fraction included, and is not turned into a calendar
    // date.
    date.number = 45292.5;
    CellValue iso;
    iso.kind = Kind::iso_text;
    iso.text = "2024-01-01";
    CellValue error;
    error.kind = Kind::error;
    error.text = "#DIV/0!";
    // Doubles print with the fewest digits that read back to the same value and never with an
    // exponent here: 2.0 loses its point, 0.1 stays 0.1, 1e21 is written out as 22 digits and 1e-7
    // as 0.0000001. Text kinds, ISO dates and errors pass through unchanged.
    const std::pair<CellValue, std::string> cases[] = {
        {CellValue{}, ""},
        {integer, "-42"},
        {number(2.5), "2.5"},
        {number(2.0), "2"},
        {number(0.1), "0.1"},
        {number(1e21), "1000000000000000000000"},
        {number(1e-7), "0.0000001"},
        {number(1.0 / 3), "0.3333333333333333"},
        {yes, "true"},
        {date, "45292.5"},
        {iso, "2024-01-01"},
        {error, "#DIV/0!"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(cell_display_text(value), expected);
}

// The used rectangle runs from row 1 to 3 and from column 1 to 4, so the unused row 0 and column 0
// leave no trace. Each line has four fields and three tabs: the 7 in column 4 gives the first line
// its trailing tab, and row 2, which has no cells, becomes three bare tabs.
TEST(extract_spreadsheet_cells, RowsSpanTheUsedRectangleIncludingEmptyRows) {
    std::vector<Cell> cells = {{1, 1, number(42)}, {1, 2, number(2.5)}, {1, 3, number(2.0)}, {3, 4, number(7)}};
    auto lines = sheet_row_lines(cells, 1000);
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_EQ(*lines, (std::vector<std::string>{"42\t2.5\t2\t", "\t\t\t", "\t\t\t7"}));
    // No cells at all is a success with no lines, not an error.
    EXPECT_TRUE(sheet_row_lines({}, 1000)->empty());
}

// Two cells are enough to be refused here, because `sheet_row_lines` measures the rectangle:
// 1,000,000 rows by 16,001 columns is about 16 thousand million places against a cap of 20
// million. The cap that `read_workbook` applies further down counts the cells held instead.
TEST(extract_spreadsheet_cells, ARectangleBeyondTheCellCapIsRefused) {
    std::vector<Cell> far_apart = {{0, 0, number(1)}, {999'999, 16'000, number(2)}};
    auto lines = sheet_row_lines(far_apart, 20'000'000);
    ASSERT_FALSE(lines);
    EXPECT_TRUE(lines.error().starts_with("Refused: ")) << lines.error();
}

// `head` goes before every sheet's cells (a dimension element, say).
std::string xlsx(const std::vector<std::pair<std::string, std::string>>& sheets, const std::string& shared = "",
                 const std::string& head = "") {
    // Builds the chain a reader follows from a sheet's name to its cells: the workbook part gives
    // the name and a relationship id, the relationships part turns the id into a target, and the
    // target is the sheet's part. The first sheet thus goes S, rId1, worksheets/sheet1.xml. Names,
    // cells and shared strings are pasted in unescaped, so a caller must pass well-formed markup.
    std::string workbook = R"(<workbook xmlns:r="r"><sheets>)";
    std::string rels = "<Relationships>";
    std::vector<ormalux::testing::ZipEntry> entries;
    for (size_t i = 0; i < sheets.size(); ++i) {
        std::string id = "rId" + std::to_string(i + 1);
        workbook += R"(<sheet name=")" + sheets[i].first + R"(" sheetId="1" r:id=")" + id + R"("/>)";
        // The target is relative to the xl folder, while the archive entry below carries the full
        // path. The two numbers must stay in step, or the sheet's id would lead to no part.
        rels += R"(<Relationship Id=")" + id + R"(" Target="worksheets/sheet)" + std::to_string(i + 1) + R"(.xml"/>)";
        entries.push_back({"xl/worksheets/sheet" + std::to_string(i + 1) + ".xml",
                           "<worksheet>" + head + "<sheetData>" + sheets[i].second + "</sheetData></worksheet>"});
    }
    entries.push_back({"xl/workbook.xml", workbook + "</sheets></workbook>"});
    entries.push_back({"xl/_rels/workbook.xml.rels", rels + "</Relationships>"});
    // Without shared strings the part is left out altogether, so most workbooks here also show
    // that a reader manages without it.
    if (!shared.empty()) entries.push_back({"xl/sharedStrings.xml", "<sst>" + shared + "</sst>"});
    return make_zip(entries);
}

// The first sheet has no cells and so gets no heading. In the second, the references place the
// cells in B2 to G3, which makes six columns: row 2 ends in three empty fields. B3 holds index 1
// into the shared strings, counted from zero, whose two runs join to "Rich" while the phonetic
// `rPh` text is left out.
TEST(extract_xlsx, CellTypesAndSheetsInWorkbookOrder) {
    const std::string bytes =
        xlsx({{"Empty", ""},
              {"Data",
               R"(<row r="2"><c r="B2"><v>42</v></c><c r="C2"><v>2.5</v></c><c r="D2"><v>2.0</v></c>)"
               R"(<c r="E2"/></row>)"
               R"(<row r="3"><c r="B3" t="s"><v>1</v></c><c r="C3" t="b"><v>1</v></c><c r="D3" t="e"><v>#N/A</v></c>)"
               R"(<c r="E3" t="inlineStr"><is><t>inline</t></is></c><c r="F3" t="str"><v>formula</v></c>)"
               R"(<c r="G3" t="d"><v>2024-02-29T00:00:00</v></c></row>)"}},
             R"(<si><t>zero</t></si><si><r><t>Ri</t></r><r><t>ch</t></r><rPh><t>x</t></rPh></si>)");
    auto text = read_spreadsheet(bytes);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "Sheet: Data\n42\t2.5\t2\t\t\t\nRich\ttrue\t#N/A\tinline\tformula\t2024-02-29T00:00:00");
}

// A sheet part is read as it streams in; markup inside a value, CDATA or a
// second sheetData sends it to the tree reader, and either way a cell's text
// is its value's first run, as the tree reader takes it.
TEST(extract_xlsx, SheetsReadTheSameStreamedOrAsATree) {
    // These cells carry no references, so their columns follow from their order. The expected text
    // shows the first-run rule at work: "4", a comment and "2" give 4, not 42. White space that is
    // a value's whole content is kept, whereas blanks between rich text runs are dropped.
    struct Case {
        const char* name;
        std::string sheet, text;
    } cases[] = {
        {"plain cells", R"(<row><c><v>1</v></c><c t="inlineStr"><is><t>a</t><rPh><t>x</t></rPh></is></c></row>)",
         "1\ta"},
        {"a comment inside a value", R"(<row><c><v>4<!-- note -->2</v></c><c t="str"><v>b</v></c></row>)", "4\tb"},
        {"a value in CDATA", R"(<row><c><v><![CDATA[7]]></v></c><c t="str"><v> </v></c></row>)", "7\t "},
        {"markup inside a value", R"(<row><c t="str"><v>a<x/>b</v></c></row>)", "a"},
        {"white space around runs", R"(<row><c t="inlineStr"><is> <r><t>R</t></r> <r><t>s</t></r></is></c></row>)",
         "Rs"},
    };
    for (const auto& c : cases) {
        auto text = read_spreadsheet(xlsx({{"S", c.sheet}}));
        ASSERT_TRUE(text) << c.name << ": " << text.error();
        EXPECT_EQ(*text, "Sheet: S\n" + c.text) << c.name;
    }
    // Written out by hand because `xlsx` puts a single `sheetData` in each sheet. The first one
    // counts and the second is passed over, so the text is 1 without the 2.
    auto twice = read_spreadsheet(make_zip(
        {{"xl/workbook.xml",
          R"(<workbook xmlns:r="r"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
         {"xl/_rels/workbook.xml.rels",
          R"(<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>)"},
         {"xl/worksheets/sheet1.xml",
          R"(<worksheet><sheetData><row><c><v>1</v></c></row></sheetData><sheetData><row><c><v>2</v></c></row></sheetData></worksheet>)"}}));
    ASSERT_TRUE(twice) << twice.error();
    EXPECT_EQ(*twice, "Sheet: S\n1");
}

// Input that cannot be read as a workbook and a sound workbook with nothing in it are told apart
// by their messages. A row element without cells counts as nothing, so the last case is empty in
// both sheets.
TEST(extract_xlsx, EveryFaultHasItsText) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected_prefix;
    } cases[] = {
        {"not a workbook", "just text", "Could not parse spreadsheet: "},
        {"an archive without a workbook part", make_zip({{"a.txt", "x"}}), "Could not parse spreadsheet: "},
        {"damaged workbook part", make_zip({{"xl/workbook.xml", "<workbook><sheets>"}}),
         "Could not parse spreadsheet: "},
        {"only empty sheets", xlsx({{"A", ""}, {"B", "<row r=\"1\"/>"}}), "Spreadsheet has no readable data"},
    };
    for (const auto& c : cases) {
        auto r = read_spreadsheet(c.bytes);
        // The value is dereferenced in the failure message, which is evaluated only when the
        // assertion fails, that is, when there is a text to show.
        ASSERT_FALSE(r) << c.name << " gave " << *r;
        EXPECT_TRUE(r.error().starts_with(c.expected_prefix)) << c.name << ": " << r.error();
    }
}

// The cap counts the cells a sheet holds, not the range it declares nor the
// rectangle around its cells; a refusal says what to do instead.
TEST(extract_xlsx, ASheetIsRefusedOnceItsCellsPassTheCap) {
    // A cap of 100 lets the cases sit exactly on the limit and one past it with tiny sheets.
    Limits limits;
    limits.max_sheet_cells = 100;
    const std::string three_cells =
        R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2</v></c><c r="C1"><v>3</v></c></row>)";
    // The cells have no references and so fill the row from its first column on, one cell for each
    // count.
    auto cells_in_row = [](int n) {
        std::string row = R"(<row r="1">)";
        for (int i = 0; i < n; ++i) row += "<c><v>" + std::to_string(i) + "</v></c>";
        return row + "</row>";
    };
    // The declared range B2:K12 and the rectangle from A1 to J11 both cover 10 by 11, or 110
    // places, just over the cap, yet both sheets are read because they hold three and two cells.
    // Exactly 100 cells pass and 101 do not. In the last case the first sheet is within the cap
    // with 60 cells, but the second one's 101 refuse the whole workbook.
    struct Case {
        const char* name;
        std::string bytes;
        size_t cells;  // 0: refused
    } cases[] = {
        {"declares more cells than the cap", xlsx({{"S", three_cells}}, "", R"(<dimension ref="A1:XFD1048576"/>)"), 3},
        {"declares them with a prefix", xlsx({{"S", three_cells}}, "", R"(<x:dimension ref='B2:K12'/>)"), 3},
        {"two cells spanning more than the cap",
         xlsx({{"S", R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="11"><c r="J11"><v>2</v></c></row>)"}}), 2},
        {"as many cells as the cap", xlsx({{"S", cells_in_row(100)}}), 100},
        {"one cell more", xlsx({{"S", cells_in_row(101)}}), 0},
        {"one cell more over two sheets", xlsx({{"S", cells_in_row(60)}, {"T", cells_in_row(101)}}), 0},
    };
    for (const auto& c : cases) {
        // A refused workbook hands on no sheet's cells.
        auto sheets = read_workbook(c.bytes, limits);
        ASSERT_EQ(sheets.ok(), c.cells != 0) << c.name << ": " << (sheets ? "" : sheets.error());
        if (!sheets) {
            EXPECT_EQ(sheets.error(),
                      "Refused: a sheet holds more than 100 cells. Split the workbook into smaller ones, or export "
                      "its sheets as CSV files, and add those instead.")
                << c.name;
        } else {
            // Looking at the front sheet is enough, since each accepted case has just one.
            EXPECT_EQ(sheets->front().cells.size(), c.cells) << c.name;
        }
    }
    // The same false dimension through `read_spreadsheet` with the default limits: it neither
    // causes a refusal nor widens the rows, which end at the third column.
    auto text = read_spreadsheet(xlsx({{"S", three_cells}}, "", R"(<dimension ref="A1:XFD1048576"/>)"));
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "Sheet: S\n1\t2\t3");
}

// Two cells at the sheet's far corners: their rows would be 16 GiB of tabs,
// refused at once by the text that layout would make, in words that say
// what to do instead.
TEST(extract_xlsx, ASparseSheetWhoseRowsWouldPassTheTextCapIsRefusedBeforeTheyAreMade) {
    // With two cells the sheet is far below any count of cells, so the text has to be what refuses
    // it: 1,048,576 rows with 16,383 tabs each.
    auto text = read_spreadsheet(xlsx(
        {{"S", R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="1048576"><c r="XFD1048576"><v>2</v></c></row>)"}}));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(),
              "Refused: the workbook's text would be larger than 32 MiB. Split the workbook into smaller ones, or "
              "export its sheets as CSV files, and add those instead.");
}

// Wraps table markup, pasted in unescaped, in the least an OpenDocument spreadsheet needs. The
// prefixes are bound to the short names o, t and x and not to the real OpenDocument URIs, so these
// tests rely on a reader that goes by the prefixes.
std::string ods(const std::string& tables) {
    return make_zip(
        {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", true},
         {"content.xml", R"(<office:document-content xmlns:office="o" xmlns:table="t" xmlns:text="x"><office:body>)"
                         R"(<office:spreadsheet>)" +
                             tables + "</office:spreadsheet></office:body></office:document-content>"}});
}

// Repeated empty cells and rows move the position without counting as used: the two leading rows
// vanish and the 1,048,000 trailing ones add nothing. The repeated row of ones starts in the first
// column and the string sits in the eighth, so each row has seven tabs. A repeat count on a row
// with values does write the row out twice. The line feed between a and c lies inside one cell,
// between its two paragraphs.
TEST(extract_ods, ValueTypesRepeatsAndParagraphs) {
    const std::string table =
        R"(<table:table table:name="Ods">)"
        R"(<table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>)"
        R"(<table:table-row><table:table-cell table:number-columns-repeated="2"/>)"
        R"(<table:table-cell office:value-type="float" office:value="42"/>)"
        R"(<table:table-cell office:value-type="percentage" office:value="0.25"/>)"
        R"(<table:table-cell office:value-type="boolean" office:boolean-value="false"/>)"
        R"(<table:table-cell office:value-type="date" office:date-value="2024-01-31"/>)"
        R"(<table:table-cell office:value-type="time" office:time-value="PT12H30M00S"/>)"
        R"(<table:table-cell office:value-type="string"><text:p>a<text:s text:c="2"/>b</text:p><text:p>c</text:p></table:table-cell>)"
        R"(</table:table-row>)"
        R"(<table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="3" office:value-type="float" office:value="1"/></table:table-row>)"
        R"(<table:table-row table:number-rows-repeated="1048000"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>)"
        R"(</table:table>)";
    auto text = read_spreadsheet(ods(table));
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(
        *text,
        "Sheet: Ods\n\t\t42\t0.25\tfalse\t2024-01-31\tPT12H30M00S\ta  b\nc\n1\t1\t1\t\t\t\t\t\n1\t1\t1\t\t\t\t\t");
}

// A cell's paragraphs as the sheet streams in, and where the stream gives up
// (CDATA, a comment inside a cell), as the tree reads them: the same text.
TEST(extract_ods, ParagraphTextReadsTheSameStreamedOrAsATree) {
    // Each case is the inner markup of a cell without a value type, whose text therefore comes
    // from its paragraphs alone. Annotations are left out wherever they stand, inside a paragraph
    // or before it.
    struct Case {
        const char* cell;
        const char* text;
    } cases[] = {
        // Blanks alone between two elements are dropped, as the tree drops them.
        {R"(<text:p>one <text:span>two</text:span> <text:a>three</text:a></text:p>)", "one twothree"},
        {R"(<text:p><text:span>x</text:span> <text:span>y </text:span></text:p>)", "xy "},
        {R"(<text:p> </text:p>)", " "},
        {R"(<text:p>a<text:tab/>b<text:line-break/>c<text:s/>d<text:s text:c="3"/>e</text:p>)", "a\tb\nc d   e"},
        {R"(<text:p>kept<office:annotation><text:p>note</text:p></office:annotation></text:p><text:h>head</text:h>)",
         "kept\nhead"},
        {R"(<office:annotation><text:p>aside</text:p></office:annotation><text:p>&lt;&amp;&gt;</text:p>)", "<&>"},
        {R"(<text:p>a<![CDATA[ b]]></text:p>)", "a b"},
        {R"(<text:p>a<!-- x -->b</text:p>)", "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        // The number in the second cell marks where the first one ends, so that a kept or lost
        // blank at the end of the text shows up in the comparison.
        auto text = read_spreadsheet(ods(std::string(R"(<table:table table:name="P"><table:table-row>)") +
                                         R"(<table:table-cell>)" + c.cell +
                                         R"(</table:table-cell><table:table-cell office:value-type="float" )"
                                         R"(office:value="1"/></table:table-row></table:table>)"));
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, std::string("Sheet: P\n") + c.text + "\t1");
    }
    // A string cell without text still holds its place; a cell without a
    // type and without text is empty.
    auto places = read_spreadsheet(
        ods(R"(<table:table table:name="P"><table:table-row><table:table-cell office:value-type="string"/>)"
            R"(<table:table-cell/><table:table-cell office:value-type="float" office:value="2"/>)"
            R"(</table:table-row></table:table>)"));
    ASSERT_TRUE(places) << places.error();
    // Had the typed but empty string cell not counted as used, the rectangle would begin at the
    // third column and the line would be a bare 2.
    EXPECT_EQ(*places, "Sheet: P\n\t\t2");
}

// The repeats come to 1,048,576 times 1,024, over a thousand million cells. Unlike the empty
// repeats in the test above, these hold a value, so they count in full.
TEST(extract_ods, RepeatedValuesBeyondTheCellCapAreRefused) {
    const std::string table =
        R"(<table:table table:name="Big"><table:table-row table:number-rows-repeated="1048576">)"
        R"(<table:table-cell table:number-columns-repeated="1024" office:value-type="float" office:value="1"/>)"
        R"(</table:table-row></table:table>)";
    auto text = read_spreadsheet(ods(table));
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().starts_with("Refused: ")) << text.error();
}

// Workbooks whose cells repeat a large text: each is refused from its counts
// before the text is built, whatever the format.
TEST(extract_spreadsheet_bombs, RepeatedTextIsRefusedFromTheCounts) {
    const std::string mib(1u << 20, 'x');
    const std::string two_mib(2u << 20, 'y');
    // The binary sheet starts with a record for row 0. Each cell record added in the loop begins
    // with its column, and its other words are zero, so all the cells share the one string.
    std::string xlsx_cells = R"(<row r="1">)", xlsb_cells = xlsb_record(0, le32(0));
    for (uint32_t col = 0; col < 1000; ++col) {
        xlsx_cells += R"(<c t="s"><v>0</v></c>)";
        xlsb_cells += xlsb_record(7, le32(col) + le32(0) + le32(0));
    }
    xlsx_cells += "</row>";
    // The prefix stops before the size, so the check holds whichever bound on the text refuses
    // first.
    const std::string refusal = "Refused: the workbook's text would be larger than ";
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"an OpenDocument cell of 1 MiB repeated ten million times",
         ods(R"(<table:table table:name="S"><table:table-row><table:table-cell table:number-columns-repeated="10000000" )"
             R"(office:value-type="string" office:string-value=")" +
             mib + R"("/></table:table-row></table:table>)")},
        {"an OpenDocument row of 1 MiB repeated five million times",
         ods(R"(<table:table table:name="S"><table:table-row table:number-rows-repeated="5000000">)"
             R"(<table:table-cell office:value-type="string" office:string-value=")" +
             mib + R"("/></table:table-row></table:table>)")},
        {"an Office Open XML shared string of 2 MiB in a thousand cells",
         xlsx({{"S", xlsx_cells}}, "<si><t>" + two_mib + "</t></si>")},
        {"a binary shared string of 2 MiB in a thousand cells", xlsb({two_mib}, xlsb_cells)},
    };
    for (const auto& c : cases) {
        auto text = read_spreadsheet(c.bytes);
        ASSERT_FALSE(text) << c.name;
        EXPECT_TRUE(text.error().starts_with(refusal)) << c.name << ": " << text.error();
    }
    // Within the cap the same shapes read as before.
    auto few = read_spreadsheet(xlsb({"shared"}, xlsb_record(0, le32(0)) + xlsb_record(7, le32(0) + le32(0) + le32(0)) +
                                                     xlsb_record(7, le32(1) + le32(0) + le32(0))));
    ASSERT_TRUE(few) << few.error();
    // Two cells on the same shared string each get the whole text, which shows that the refusals
    // above come from the amount and not from the sharing.
    EXPECT_EQ(*few, "Sheet: S\nshared\tshared");
}

// A small workbook whose cells come to just under the cap on a workbook's
// text as it once stood (1024 MiB), the text far beyond what its parts hold:
// refused from the counts, before the text is built, in every format.
TEST(extract_spreadsheet_bombs, TextFarBeyondTheWorkbooksOwnSizeIsRefusedWithMemoryBounded) {
    const std::string mib(1u << 20, 'x');
    std::string xlsx_cells = R"(<row r="1">)", xlsb_cells = xlsb_record(0, le32(0));
    // 999 cells of 1 MiB each make 999 MiB of text.
    for (uint32_t col = 0; col < 999; ++col) {
        xlsx_cells += R"(<c t="s"><v>0</v></c>)";
        xlsb_cells += xlsb_record(7, le32(col) + le32(0) + le32(0));
    }
    xlsx_cells += "</row>";
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"an OpenDocument row of 999 cells of 1 MiB",
         ods(R"(<table:table table:name="S"><table:table-row><table:table-cell table:number-columns-repeated="999" )"
             R"(office:value-type="string" office:string-value=")" +
             mib + R"("/></table:table-row></table:table>)")},
        {"an Office Open XML shared string of 1 MiB in 999 cells",
         xlsx({{"S", xlsx_cells}}, "<si><t>" + mib + "</t></si>")},
        {"a binary shared string of 1 MiB in 999 cells", xlsb({mib}, xlsb_cells)},
    };
    // The extractor runs as its own process, so its peak memory can be measured apart from the
    // large strings this test holds.
    testing::TempDir dir;
    for (const auto& c : cases) {
        // The file is called book.xlsx for all three formats, so the format has to be recognised
        // from the content and not from the extension.
        ASSERT_TRUE(write_file_atomic(dir / "book.xlsx", c.bytes));
        Extraction got = run_extractor(extractor_beside_program(), dir / "book.xlsx");
        ASSERT_FALSE(got.text) << c.name;
        EXPECT_TRUE(got.text.error().starts_with("Refused: the workbook's text would be larger than "))
            << got.text.error();
        std::printf("%s (%zu bytes): refused, extractor peak RSS %ld KiB\n", c.name, c.bytes.size(), got.peak_rss_kib);
        // The peak is in KiB, so the limit is 64 MiB. Text of 999 MiB could not be built within
        // it, which is how the test knows the refusal came first.
        EXPECT_LT(got.peak_rss_kib, 64 * 1024) << c.name;
    }
}

// The text a workbook may give is bounded by its parts' size times the ratio.
TEST(extract_spreadsheet_bombs, TheTextBoundFollowsTheWorkbooksSize) {
    // With a ratio of 1 and no floor, the bound is the size of the parts alone. The parts come to
    // roughly two thousand bytes, mostly the shared string: one cell's 1,000 characters fit, while
    // twenty cells would need 20,000 and are refused.
    Limits limits;
    limits.max_sheet_text_ratio = 1;
    limits.sheet_text_floor_bytes = 0;
    const std::string shared = "<si><t>" + std::string(1000, 'a') + "</t></si>";
    auto cells = [](int n) {
        std::string row = R"(<row r="1">)";
        for (int i = 0; i < n; ++i) row += R"(<c t="s"><v>0</v></c>)";
        return row + "</row>";
    };
    EXPECT_TRUE(read_workbook(xlsx({{"S", cells(1)}}, shared), limits));
    auto refused = read_workbook(xlsx({{"S", cells(20)}}, shared), limits);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Refused: the workbook's text would be larger than ")) << refused.error();
    // The same workbook within the default ratio.
    EXPECT_TRUE(read_workbook(xlsx({{"S", cells(20)}}, shared)));
}

// Numbers are text too once laid out: a small workbook of 1.2 million rows of
// two long numbers reads as some 45 MB, past the one cap on every workbook's
// text, and is refused in words that say what to do; the same rows up to the
// cap are read.
TEST(extract_spreadsheet, AWorkbookWhoseNumbersPassTheTextCapIsRefused) {
    // One row with one cell element, both repeated by attribute, so the number of rows changes the
    // text but hardly the file. Each row gives 38 bytes: a line feed, two numbers of 18 characters
    // and a tab. 1,200,000 rows make 45,600,000 bytes, over the 33,554,432 of the cap, and 800,000
    // make 30,400,000, under it.
    auto book = [](int rows) {
        return ods(R"(<table:table table:name="N"><table:table-row table:number-rows-repeated=")" +
                   std::to_string(rows) +
                   R"("><table:table-cell table:number-columns-repeated="2" office:value-type="float" )"
                   R"(office:value="123456789012345.25"/></table:table-row></table:table>)");
    };
    auto refused = read_spreadsheet(book(1200000));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Refused: the workbook's text would be larger than 32 MiB. Split the workbook into smaller ones, or "
              "export its sheets as CSV files, and add those instead.");
    auto read = read_spreadsheet(book(800000));
    ASSERT_TRUE(read) << read.error();
    // Only the length is compared, which spares building a second text of 30 MB. Each row brings
    // its own leading line feed, so the heading needs none after it.
    EXPECT_EQ(read->size(),
              std::string("Sheet: N").size() + 800000 * std::string("\n123456789012345.25\t123456789012345.25").size());
}

// A large workbook of ordinary rows still gives its whole text through the
// extractor, in bounded memory: a ledger of 600,000 rows too, which only a
// reading of the sheet as it streams in fits in the extractor's memory.
TEST(extract_spreadsheet, ALargeWorkbookGivesItsWholeText) {
    const char* states[] = {"open", "closed", "pending review", "done"};
    for (int count : {100000, 600000}) {
        SCOPED_TRACE(count);
        std::string rows, want = "Sheet: Data";
        // The expected text grows alongside the markup. Row 7, for example, reads 7, "item 7",
        // 7.25, done and true. The two string cells differ on purpose in form: one has its text in
        // an attribute, the other in a paragraph, so both ways are read at this size.
        for (int r = 0; r < count; ++r) {
            const std::string n = std::to_string(r);
            rows += R"(<table:table-row><table:table-cell office:value-type="float" office:value=")" + n +
                    R"("/><table:table-cell office:value-type="string" office:string-value="item )" + n +
                    R"("/><table:table-cell office:value-type="float" office:value=")" + n +
                    R"(.25"/><table:table-cell office:value-type="string"><text:p>)" + states[r % 4] +
                    R"(</text:p></table:table-cell><table:table-cell office:value-type="boolean" )"
                    R"(office:boolean-value="true"/></table:table-row>)";
            want += "\n" + n + "\titem " + n + "\t" + n + ".25\t" + states[r % 4] + "\ttrue";
        }
        testing::TempDir dir;
        ASSERT_TRUE(
            write_file_atomic(dir / "book.xlsx", ods(R"(<table:table table:name="Data">)" + rows + "</table:table>")));
        // The markup is on disk by now. Assigning a fresh string gives its memory back before the
        // extractor runs, which `clear` would not have to do.
        rows = std::string();
        Extraction got = run_extractor(extractor_beside_program(), dir / "book.xlsx");
        ASSERT_TRUE(got.text) << got.text.error();
        EXPECT_EQ(*got.text, want);
        std::printf("%d rows, %zu bytes of text, extractor peak RSS %ld KiB\n", count, want.size(), got.peak_rss_kib);
        EXPECT_LT(got.peak_rss_kib, 512 * 1024);
    }
}

// A workbook of ordinary cells, only too many of them to read within the
// extractor's memory: refused as such, the extractor never past 512 MiB.
TEST(extract_spreadsheet, AWorkbookTooLargeToReadInTheExtractorsMemoryIsRefused) {
    std::string cells;
    uint64_t x = 88172645463325252ull;  // xorshift: values that do not compress away
    // Five million cells of at most five digits and a separator come to 30 million bytes at most,
    // under the 32 MiB cap on text. The refusal therefore has to come from the memory the cells
    // need and not from their text.
    for (int r = 0; r < 500000; ++r) {
        cells += "<row>";
        for (int c = 0; c < 10; ++c) {
            // The fixed start value makes the same workbook on each run. It must not be zero,
            // since shifts and exclusive-ors would then give zero for ever and the cells would all
            // be alike.
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            cells += "<c><v>" + std::to_string(x % 100000) + "</v></c>";
        }
        cells += "</row>";
    }
    testing::TempDir dir;
    ASSERT_TRUE(write_file_atomic(dir / "book.xlsx", xlsx({{"S", cells}})));
    Extraction got = run_extractor(extractor_beside_program(), dir / "book.xlsx");
    ASSERT_FALSE(got.text);
    // The whole message is compared, because a refusal by the cap on a sheet's cells or on the
    // text would also begin with "Refused: " but would be a different outcome.
    EXPECT_EQ(got.text.error(),
              "Refused: the workbook has too many cells to read at once. Split the workbook into smaller ones, or "
              "export its sheets as CSV files, and add those instead.");
    std::printf("%zu bytes of sheet markup: refused, extractor peak RSS %ld KiB\n", cells.size(), got.peak_rss_kib);
    // The limit holds for the refused run too: the extractor has to stop by itself with its
    // message before it passes 512 MiB.
    EXPECT_LT(got.peak_rss_kib, 512 * 1024);
}

}  // namespace
}  // namespace ormalux::services::document_readers
