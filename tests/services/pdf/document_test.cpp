// The PDF writer on its own: what it embeds, what it refuses, how it encodes.
#include "services/pdf/document.h"

#include <gtest/gtest.h>

#include "support/pdf_tools.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace ormalux::services::pdf {
namespace {

TEST(export_transcript_pdf_writer, RefusesBytesThatAreNotATrueTypeFace) {
    Document doc("t", 595, 842, "Layer 1");
    EXPECT_FALSE(doc.add_truetype_font(""));
    EXPECT_FALSE(doc.add_truetype_font("not a font at all"));
    auto fon = read_file("/usr/share/wine/fonts/coure.fon");  // a bitmap face FreeType reads, without outlines
    if (fon) {
        EXPECT_FALSE(doc.add_truetype_font(*fon));
    }
    auto ttf = read_file("/usr/share/wine/fonts/tahoma.ttf");
    ASSERT_TRUE(ttf.ok());
    auto id = doc.add_truetype_font(*ttf);
    ASSERT_TRUE(id);
    EXPECT_TRUE(doc.has_glyph(*id, U'A'));
    EXPECT_FALSE(doc.has_glyph(*id, U'\u0E2A'));  // no Thai in Tahoma
}

TEST(export_transcript_pdf_writer, WinAnsiBytes) {
    struct Case {
        char32_t c;
        unsigned char byte;
    } cases[] = {{U'A', 0x41},   {U'\u00E9', 0xE9}, {U'\u20AC', 0x80}, {U'\u2014', 0x97}, {U'\u2026', 0x85},
                 {U'\u0E2A', 0}, {U'\u0081', 0},    {U'\n', 0},        {U'\u0178', 0x9F}};
    for (const Case& c : cases) EXPECT_EQ(winansi_byte(c.c), c.byte) << static_cast<uint32_t>(c.c);
}

TEST(export_transcript_pdf_writer, TitleAndPagesReadBack) {
    ormalux::testing::TempDir tmp;
    Document doc("\u0E1A\u0E31\u0E19\u0E17\u0E36\u0E01 (notes)", 595.2756f, 841.8898f, "Layer 1");
    auto helvetica = doc.add_standard_font(StandardFont::Helvetica);
    doc.add_page();
    doc.layer(1).text(72, 700, {{*helvetica, 12, U"(second) page \\ \u00E9"}});
    auto bytes = doc.save();
    ASSERT_TRUE(bytes.ok());
    auto p = tmp.path() / "t.pdf";
    ormalux::testing::write_bytes(p, *bytes);
    EXPECT_EQ(ormalux::testing::qpdf_check(p).status, 0);
    std::string info = ormalux::testing::pdfinfo(p);
    EXPECT_NE(info.find("\u0E1A\u0E31\u0E19\u0E17\u0E36\u0E01 (notes)"), std::string::npos) << info;
    EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
    EXPECT_NE(ormalux::testing::pdftotext(p).find("(second) page \\ \u00E9"), std::string::npos);
}

// A long document's pages are compressed side by side: each page still
// carries its own text, in page order, and the file stays well-formed.
TEST(export_transcript_pdf_writer, ManyPagesKeepTheirOwnTextInOrder) {
    ormalux::testing::TempDir tmp;
    Document doc("many", 595, 842, "Layer 1");
    auto helvetica = doc.add_standard_font(StandardFont::Helvetica);
    constexpr size_t kPages = 150;
    for (size_t i = 0; i < kPages; ++i) {
        if (i > 0) doc.add_page();
        std::u32string text = U"page ";
        for (char c : std::to_string(i)) text += static_cast<char32_t>(c);
        doc.layer(i).text(72, 700, {{*helvetica, 12, text + U" end"}});
    }
    auto bytes = doc.save();
    ASSERT_TRUE(bytes.ok());
    auto p = tmp.path() / "many.pdf";
    ormalux::testing::write_bytes(p, *bytes);
    EXPECT_EQ(ormalux::testing::qpdf_check(p).status, 0);
    // pdftotext ends each page with a form feed.
    std::string text = ormalux::testing::pdftotext(p);
    size_t page = 0;
    for (size_t start = 0, ff; (ff = text.find('\f', start)) != std::string::npos; start = ff + 1, ++page) {
        const std::string expected = "page " + std::to_string(page) + " end";
        EXPECT_NE(text.substr(start, ff - start).find(expected), std::string::npos) << "page " << page;
    }
    EXPECT_EQ(page, kPages);
    // Saved twice, the same bytes.
    EXPECT_EQ(doc.save().value(), *bytes);
}

}  // namespace
}  // namespace ormalux::services::pdf
