// The streamed reading of a part against the tree reading of the same part:
// the same text whenever the stream reader accepts, and a refusal to vouch
// wherever the tree reader errs or reads leniently.
#include "services/document_readers/paragraph_stream.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "services/document_readers/office.h"

namespace ormalux::services::document_readers {
namespace {

// Fed in pieces of `step` bytes, so that runs, references and line ends are
// cut at every place.
std::optional<std::string> streamed(const std::string& xml, size_t step) {
    ParagraphStream stream;
    for (size_t at = 0; at < xml.size(); at += step)
        if (!stream.feed(std::string_view(xml).substr(at, step))) break;
    return stream.finish();
}

std::string part(const std::string& body) {
    return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="w"><w:body>)" + body +
           "</w:body></w:document>";
}

TEST(ParagraphStream, GivesTheTreeReadersText) {
    const std::string cases[] = {
        part("<w:p><w:r><w:t>Hel</w:t></w:r><w:r><w:t xml:space=\"preserve\"> lo</w:t></w:r></w:p><w:p/>"
             "<w:p><w:r><w:t>two</w:t></w:r></w:p>"),
        part("<w:p><w:r><w:t>A &amp; B &lt;c&gt; &quot;&apos; &#x0E01;&#3585;</w:t></w:r></w:p>"),
        part("<w:p><w:pPr><w:tabs><w:tab w:pos=\"720\"/></w:tabs><w:br/></w:pPr><w:r><w:rPr><w:t>no</w:t></w:rPr>"
             "<w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:cr/></w:r></w:p>"),
        part("<w:p><w:r><mc:AlternateContent><mc:Choice><w:t>box</w:t></mc:Choice><mc:Fallback><w:p><w:t>box</w:t>"
             "</w:p></mc:Fallback></mc:AlternateContent></w:r></w:p>"),
        // Nested paragraphs: the inner one ends first.
        part("<w:p><w:r><w:t>out</w:t></w:r><w:txbx><w:p><w:r><w:t>in</w:t></w:r></w:p></w:txbx><w:r><w:t>er</w:t>"
             "</w:r></w:p>"),
        // Text, tabs and breaks outside any paragraph count for nothing.
        part("<w:t>loose</w:t><w:tab/><w:br/><w:p><w:r><w:t>x</w:t></w:r></w:p><w:t>after</w:t>"),
        // Inside a text element only its first text child counts.
        part("<w:p><w:t>a<w:t>b</w:t>c</w:t><w:t><w:p>x</w:p>y</w:t><w:t><w:tab/>z</w:t></w:p>"),
        // White space: kept where it is the element's only content.
        part("<w:p><w:t> </w:t><w:t>|</w:t><w:t> <x/>b</w:t><w:t><x/> </w:t><w:t>|</w:t><w:t>&#32;<x/></w:t>"
             "<w:t>&#9;&#10;&#13;</w:t><w:t> \r\n\t</w:t><w:t></w:t></w:p>"),
        part("<w:p><w:t> <!--c--></w:t><w:t>|</w:t><w:t><!--c--> </w:t><w:t>a<!--c-->b</w:t><w:t><?pi x?> </w:t>"
             "<w:t> <?pi x?>b</w:t><w:t>  &amp;</w:t></w:p>"),
        // Line ends in the source become line feeds.
        part("<w:p><w:t>a\r\nb\rc\nd</w:t></w:p><w:p><w:t>\r\n</w:t></w:p>"),
        // CDATA sections are kept whatever they hold.
        part("<w:p><w:t><![CDATA[x<y\r\n]]></w:t><w:t><![CDATA[]]>abc</w:t><w:t> <![CDATA[c]]></w:t>"
             "<w:t>a<![CDATA[c]]></w:t><w:t><x/><![CDATA[d]]></w:t></w:p>"),
        // Thai and accents, and every paragraph empty.
        part("<w:p><w:r><w:t>café ภาษาไทย</w:t></w:r></w:p>"),
        part("<w:p/><w:p><w:r><w:t></w:t></w:r></w:p>"),
        // The root itself a paragraph, without prefixes.
        "<p><r><t>bare</t></r></p>",
        "\xEF\xBB\xBF<p><t>after a byte order mark</t></p>",
    };
    for (const auto& xml : cases) {
        auto tree = xml_paragraph_text(xml);
        ASSERT_TRUE(tree) << xml << ": " << tree.error();
        for (size_t step : {size_t{1}, size_t{3}, size_t{7}, xml.size()}) {
            auto stream = streamed(xml, step);
            ASSERT_TRUE(stream) << xml << " in pieces of " << step;
            EXPECT_EQ(*stream, *tree) << xml << " in pieces of " << step;
        }
    }
}

TEST(ParagraphStream, GivesUpWhereTheTreeReaderErrsOrIsLenient) {
    const std::string cases[] = {
        part("<w:p><w:t>unclosed</w:t>"),
        part("<w:p><w:t>\xff</w:t></w:p>"),
        part("<w:p><w:t>\xed\xa0\x80</w:t></w:p>"),  // a surrogate
        part("<w:p><w:t>&nbsp;</w:t></w:p>"),        // an entity nobody declared
        part("<w:p><w:t>\x01</w:t></w:p>"),          // a character XML forbids
        part("<w:p a=\"1\" a=\"2\"><w:t>x</w:t></w:p>"),
        R"(<?xml version="1.0"?><!DOCTYPE d [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;">]><d><p><t>&lol2;</t></p></d>)",
        "",
        "<p><t>x</t></p><p/>",
    };
    for (const auto& xml : cases) {
        for (size_t step : {size_t{1}, std::max<size_t>(xml.size(), 1)}) EXPECT_FALSE(streamed(xml, step)) << xml;
    }
}

}  // namespace
}  // namespace ormalux::services::document_readers
