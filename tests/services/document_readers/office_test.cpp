// DOCX and PPTX over archives built in memory.
#include "services/document_readers/office.h"

#include <gtest/gtest.h>

#include "support/zip_builder.h"

namespace ormalux::services::document_readers {
namespace {

using ormalux::testing::make_zip;

std::string document_xml(const std::string& body) {
    // The body goes in unescaped, so a case can supply any markup, broken XML or invalid bytes.
    return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
           R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
           body + "</w:body></w:document>";
}

// The archive holds just the main part, without content types or relationships, so these tests
// rely on the reader finding word/document.xml by its fixed name.
std::string docx(const std::string& body) { return make_zip({{"word/document.xml", document_xml(body)}}); }

TEST(extract_docx, ReadsParagraphsWithTheirRunsJoined) {
    // Two cases turn on context. `w:tab` is both a tab stop in the paragraph's properties and a
    // tab character in a run, and only the latter may give a tab: "a\tb", not "\ta\tb". Alternate
    // content carries the same text in Choice and Fallback, so reading both would give "box"
    // twice.
    struct Case {
        const char* name;
        std::string body;
        std::string expected;
    } cases[] = {
        {"two runs of one word", "<w:p><w:r><w:t>Hel</w:t></w:r><w:r><w:t>lo</w:t></w:r></w:p>", "Hello"},
        {"a preserved space between runs",
         R"(<w:p><w:r><w:t>Hello</w:t></w:r><w:r><w:t xml:space="preserve"> world</w:t></w:r></w:p>)", "Hello world"},
        {"paragraphs on their own lines", "<w:p><w:r><w:t>one</w:t></w:r></w:p><w:p><w:r><w:t>two</w:t></w:r></w:p>",
         "one\ntwo"},
        {"entities decoded", "<w:p><w:r><w:t>A &amp; B &lt;c&gt; &#x0E01;</w:t></w:r></w:p>", "A & B <c> ก"},
        {"a run's tab, not the paragraph's tab stops",
         R"(<w:p><w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/></w:tabs></w:pPr><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r></w:p>)",
         "a\tb"},
        {"a table's cells",
         "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>A1</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>B1</w:t>"
         "</w:r></w:p></w:tc></w:tr></w:tbl>",
         "A1\nB1"},
        {"empty paragraphs left out", "<w:p/><w:p><w:r><w:t>x</w:t></w:r></w:p><w:p></w:p>", "x"},
        {"alternate content read once",
         "<w:p><w:r><mc:AlternateContent xmlns:mc=\"m\"><mc:Choice><w:t>box</w:t></mc:Choice><mc:Fallback><w:t>box"
         "</w:t></mc:Fallback></mc:AlternateContent></w:r></w:p>",
         "box"},
    };
    for (const auto& c : cases) {
        auto r = read_docx(docx(c.body));
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(*r, c.expected) << c.name;
    }
}

TEST(extract_docx, FailsWithTheTextOfEachFault) {
    // The entity case would expand to just nine characters, "lollollol", so it shows that the
    // declaration itself is refused, not the size. In the invalid UTF-8 case the byte 0xff can
    // occur nowhere in UTF-8; the `<` after it ends the hex escape.
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected_prefix;
    } cases[] = {
        {"not an archive", "plain text, not a zip", "Could not open DOCX: "},
        {"main part under another name", make_zip({{"word/main.xml", document_xml("")}}),
         "DOCX missing word/document.xml"},
        {"only spaces", docx(R"(<w:p><w:r><w:t xml:space="preserve">   </w:t></w:r></w:p>)"),
         "DOCX contains no readable text"},
        {"no text elements", docx("<w:p/>"), "DOCX contains no readable text"},
        {"invalid UTF-8", make_zip({{"word/document.xml", document_xml("<w:p><w:r><w:t>\xff</w:t></w:r></w:p>")}}),
         "DOCX XML read failed: "},
        {"damaged XML", make_zip({{"word/document.xml", "<w:document><w:body><w:p>"}}), "DOCX XML read failed: "},
        {"entity expansion (billion laughs)",
         make_zip({{"word/document.xml",
                    R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;">]>)"
                    R"(<w:document><w:body><w:p><w:r><w:t>&lol2;</w:t></w:r></w:p></w:body></w:document>)"}}),
         "DOCX XML read failed: the XML declares a document type (DTD), which is refused"},
    };
    for (const auto& c : cases) {
        auto r = read_docx(c.bytes);
        // The message is evaluated only when the assertion fails, which is when `r` holds a value,
        // so `*r` is valid there.
        ASSERT_FALSE(r) << c.name << " gave " << *r;
        EXPECT_TRUE(r.error().starts_with(c.expected_prefix)) << c.name << ": " << r.error();
    }
}

std::string slide(const std::string& text) {
    return R"(<p:sld xmlns:p="p" xmlns:a="a"><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>)" + text +
           "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

TEST(extract_pptx, SlidesComeInPresentationOrder) {
    // The list order is rId3, rId1, rId2, which the relationships map to slide1, slide10 and
    // slide2: "first", "second", "third". Going by slide number would swap the last two, and going
    // by relationship id would put "first" last.
    const std::string presentation =
        R"(<p:presentation xmlns:p="p" xmlns:r="r"><p:sldIdLst><p:sldId id="256" r:id="rId3"/>)"
        R"(<p:sldId id="257" r:id="rId1"/><p:sldId id="258" r:id="rId2"/></p:sldIdLst></p:presentation>)";
    // Targets come in two forms that must lead to the same kind of entry name: "slides/slide1.xml"
    // is relative to ppt/, while "/ppt/slides/slide2.xml" starts at the archive's root.
    const std::string rels =
        R"(<Relationships><Relationship Id="rId1" Target="slides/slide10.xml"/>)"
        R"(<Relationship Id="rId2" Target="/ppt/slides/slide2.xml"/><Relationship Id="rId3" Target="slides/slide1.xml"/></Relationships>)";
    auto r = read_pptx(make_zip({{"ppt/slides/slide1.xml", slide("first")},
                                 {"ppt/slides/slide10.xml", slide("second")},
                                 {"ppt/slides/slide2.xml", slide("third")},
                                 {"ppt/presentation.xml", presentation},
                                 {"ppt/_rels/presentation.xml.rels", rels}}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "first\n\nsecond\n\nthird");
}

TEST(extract_pptx, WithoutASlideListSlidesGoByNumberAndEmptySlidesAddNothing) {
    // Neither the archive's order (1, 10, 3, 2) nor sorting by name, which puts slide10 before
    // slide2, gives the expected result; the numbers must be compared as numbers. The blank slide3
    // must not leave an extra separator between "two" and "ten".
    auto r = read_pptx(make_zip({{"ppt/slides/slide1.xml", slide("one")},
                                 {"ppt/slides/slide10.xml", slide("ten")},
                                 {"ppt/slides/slide3.xml", slide("  ")},
                                 {"ppt/slides/slide2.xml", slide("two")}}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "one\n\ntwo\n\nten");
}

TEST(extract_pptx, FailsWhenNoSlideGivesText) {
    // The broken slide does not surface as an XML error, unlike damaged XML in a DOCX: it counts
    // as a slide without text, and the failure is reported once for the whole presentation.
    auto none = read_pptx(make_zip({{"ppt/slides/slide1.xml", slide(" ")}, {"ppt/slides/slide2.xml", "<broken"}}));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "PPTX contains no readable text");
    auto damaged = read_pptx("not a zip");
    ASSERT_FALSE(damaged);
    EXPECT_TRUE(damaged.error().starts_with("Could not open PPTX: ")) << damaged.error();
}

}  // namespace
}  // namespace ormalux::services::document_readers
