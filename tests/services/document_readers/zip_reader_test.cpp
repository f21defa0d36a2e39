// ZIP archives as documents, built in memory.
#include "services/document_readers/zip_reader.h"

#include <gtest/gtest.h>

#include "support/zip_builder.h"

namespace ormalux::services::document_readers {
namespace {

using ormalux::testing::make_zip;

// A sheet is found in two steps: the r:id in workbook.xml names a Relationship, whose Target is
// the part to read. S1 leads by rId1 to a.xml, with 1 in A1 and 2 in B1, and gives "1\t2"; S2
// leads by rId2 to a sheet without rows and gives no part.
const std::string kWorkbook = make_zip({
    {"xl/workbook.xml", R"(<workbook xmlns:r="r"><sheets><sheet name="S1" r:id="rId1"/><sheet name="S2" r:id="rId2"/>)"
                        R"(</sheets></workbook>)"},
    {"xl/_rels/workbook.xml.rels", R"(<Relationships><Relationship Id="rId1" Target="worksheets/a.xml"/>)"
                                   R"(<Relationship Id="rId2" Target="worksheets/b.xml"/></Relationships>)"},
    {"xl/worksheets/a.xml", R"(<worksheet><sheetData><row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2</v></c>)"
                            R"(</row></sheetData></worksheet>)"},
    {"xl/worksheets/b.xml", "<worksheet><sheetData/></worksheet>"},
});

TEST(extract_zip, ReadsTextFilesAndWorkbooksUnderTheirLabels) {
    // The expected text is one "--- label ---" line for each part with its text below, and a blank
    // line between parts. Names keep their letter case and their backslash in the label. In the
    // first case d.txt lies in an inner archive, which is not opened, so its "x" does not appear.
    struct Case {
        const char* name;
        std::vector<ormalux::testing::ZipEntry> entries;
        std::string expected;
    } cases[] = {
        {"text among other kinds",
         {{"a.txt", "alpha"}, {"b.pdf", "%PDF-1.4"}, {"c.zip", make_zip({{"d.txt", "x"}})}},
         "--- a.txt ---\nalpha"},
        {"every text kind, folders, upper-case and backslash names",
         {{"docs/", ""},
          {"docs/Notes.MD", "# notes"},
          {"src\\main.py", "print(1)"},
          {"data.csv", "a,b"},
          {"conf.json", "{}"}},
         "--- docs/Notes.MD ---\n# notes\n\n--- src\\main.py ---\nprint(1)\n\n--- data.csv ---\na,b\n\n--- conf.json "
         "---\n{}"},
        {"blank text adds no part, leading blank lines are kept",
         {{"blank.txt", " \n\t "}, {"lead.txt", "\n\nbody"}},
         "--- lead.txt ---\n\n\nbody"},
        {"invalid UTF-8 becomes U+FFFD",
         {{"bad.txt",
           "a\xff"
           "b"}},
         "--- bad.txt ---\na\uFFFD"
         "b"},
        {"a workbook's sheets, the empty one left out",
         {{"book.xlsx", kWorkbook}},
         "--- book.xlsx / Sheet: S1 ---\n1\t2"},
        {"a workbook that cannot be read is left out",
         {{"broken.xlsx", "not a workbook"}, {"ok.txt", "ok"}},
         "--- ok.txt ---\nok"},
    };
    for (const auto& c : cases) {
        auto r = read_zip(make_zip(c.entries));
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        // Compares the whole output, so an extra part, a changed order or a stray trailing line
        // break fails the case.
        EXPECT_EQ(*r, c.expected) << c.name;
    }
}

TEST(extract_zip, FailsWhenNothingIsIndexableOrTheArchiveIsDamaged) {
    // An archive that opens well but holds no readable kind is an error, not an empty success.
    auto only_pdf = read_zip(make_zip({{"b.pdf", "%PDF"}}));
    ASSERT_FALSE(only_pdf);
    EXPECT_EQ(only_pdf.error(), "ZIP archive contains no indexable text content");

    // A ZIP file keeps its central directory at the end. Half the file therefore has none, and
    // opening fails before any entry is looked at.
    std::string archive = make_zip({{"a.txt", "alpha"}});
    auto truncated = read_zip(archive.substr(0, archive.size() / 2));
    ASSERT_FALSE(truncated);
    EXPECT_TRUE(truncated.error().starts_with("Could not open ZIP archive: ")) << truncated.error();
}

TEST(extract_zip, AnEntryThatExpandsTooFarRefusesTheWholeArchive) {
    // 64 MiB of zeros deflate to about 64 KiB: far past the ratio cap.
    auto r = read_zip(make_zip({{"a.txt", "alpha"}, {"zeros.txt", std::string(64u << 20, '\0')}}));
    // a.txt comes first and is readable by itself, yet its text is not returned: one entry past
    // the cap turns the whole result into an error, which names that entry.
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Refused: archive entry zeros.txt expands more than 100 times")) << r.error();
}

}  // namespace
}  // namespace ormalux::services::document_readers
