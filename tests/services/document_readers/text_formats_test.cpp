// The readers of documents that are not archives, over bytes in memory.
#include "services/document_readers/text_formats.h"

#include <gtest/gtest.h>

namespace ormalux::services::document_readers {
namespace {

// One row of the tables below. The name goes into the failure message, so a broken rule can be
// told apart from its neighbours without counting rows.
struct TextCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(extract_collapse_whitespace, SplitsAtEveryUnicodeWhiteSpaceRunAndJoinsWithOneSpace) {
    // Ill-formed bytes are neither replaced nor treated as separators here: the lone 0xFF keeps
    // its place while the two spaces after it become one.
    const TextCase cases[] = {
        {"empty", "", ""},
        {"only white space", " \t\r\n ", ""},
        {"ends trimmed", "  a  b  ", "a b"},
        {"no-break and ideographic spaces count", "a\u00A0b\u3000c\u2028d", "a b c d"},
        {"next line counts", "a\u0085b", "a b"},
        {"zero width space is not white space", "a\u200Bb", "a\u200Bb"},
        {"ill-formed bytes kept", "a \xff  b", "a \xff b"},
    };
    for (const auto& c : cases) EXPECT_EQ(collapse_whitespace(c.input), c.expected) << c.name;
}

TEST(extract_rtf, ReadsTheDocumentTextThroughGroupsEscapesAndCodePages) {
    const TextCase cases[] = {
        {"plain paragraphs", R"({\rtf1\ansi Hello\par World})", "Hello World"},
        {"hex escape below 0x80", R"({\rtf1 \'41BC})", "ABC"},
        {"hex escape through cp1252", R"({\rtf1\ansi\ansicpg1252 caf\'e9})", "café"},
        {"hex escape through cp874 (Thai)", R"({\rtf1\ansi\ansicpg874 \'ca\'c7\'d1\'ca\'b4\'d5})", "สวัสดี"},
        {"unicode escape with its fallback skipped", R"({\rtf1 it\u8217?s})", "it’s"},
        {"negative unicode escape", R"({\rtf1 \u-3916?})", "\uF0B4"},
        {"uc0: no fallback", R"({\rtf1\uc0 \u233 t\u233})", "été"},
        {"uc2 skips two fallback characters", R"({\rtf1\uc2 \u233 XXt})", "ét"},
        {"fallback given as a hex escape", R"({\rtf1 Caf\u233\'e9 ok})", "Café ok"},
        {"surrogate pair", R"({\rtf1 \u-10179?\u-8704?})", "\U0001F600"},
        {"escaped braces and backslash are text", R"({\rtf1 a\{b\}c\\d})", "a{b}c\\d"},
        {"font table with nested groups skipped whole", R"({\rtf1{\fonttbl{\f0 Arial;}{\f1 Times;}}Body})", "Body"},
        {"ignorable destinations skipped", R"({\rtf1{\*\generator LibreOffice;}{\*\pgdsctbl{\pgdsc0 Default;}}Text})",
         "Text"},
        {"info skipped, text after it kept", R"({\rtf1{\info{\title T}}After})", "After"},
        {"field result kept, instruction skipped",
         R"({\rtf1{\field{\*\fldinst HYPERLINK "http://x"}{\fldrslt link text}}})", "link text"},
        {"table cells stay apart", R"({\rtf1\trowd A1\cell B1\cell\row A2\cell B2\cell\row})", "A1 B1 A2 B2"},
        {"file line breaks are not text", "{\\rtf1 Hel\r\nlo}", "Hello"},
        {"control word delimiter space consumed", R"({\rtf1\b bold\b0  plain})", "bold plain"},
        {"binary data skipped", std::string("{\\rtf1 a\\bin3 \x01}\x02 b}"), "a b"},
        {"only control words", R"({\rtf1\ansi\deff0{\fonttbl{\f0 Arial;}}\pard\par})", ""},
        {"cut off inside an escape", R"({\rtf1 ok\')", "ok"},
    };
    // The function hands back plain text and has no error path, so input that ends inside an
    // escape still yields what was read before it.
    for (const auto& c : cases) EXPECT_EQ(rtf_to_text(c.input), c.expected) << c.name;
}

TEST(extract_rtf, DocumentWithoutTextFails) {
    // Text inside the font table is not document text, and \par alone adds nothing but white
    // space. What is left is empty, which read_rtf reports as an error where rtf_to_text returns
    // an empty string.
    auto r = read_rtf(R"({\rtf1\ansi{\fonttbl{\f0 Arial;}}\pard\plain\par})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "RTF has no readable text content");
}

TEST(extract_html, TakesEveryTextBelowTheSelectedElementsOnce) {
    const TextCase cases[] = {
        {"one paragraph in the body", "<html><body><p>Hi</p></body></html>", "Hi"},
        {"nested blocks give their text once",
         "<body><div><p>one</p><div><span>two</span></div></div><ul><li>three</li></ul></body>", "one two three"},
        {"script, style and template left out",
         "<body><script>var x = 1;</script><style>p{}</style><template><p>t</p></template><p>kept</p></body>", "kept"},
        {"title is outside the body", "<html><head><title>Title</title></head><body>Body</body></html>", "Body"},
        {"entities decoded, no-break space collapsed", "<p>a&nbsp;b &amp; c</p>", "a b & c"},
        {"markup inside a word splits it", "<p>w<b>o</b>rd</p>", "w o rd"},
        {"table cells", "<table><tr><th>H</th><td>D</td></tr></table>", "H D"},
        {"invalid UTF-8 becomes U+FFFD",
         "<p>a\xff"
         "b</p>",
         "a\uFFFD"
         "b"},
    };
    for (const auto& c : cases) {
        auto r = read_html(c.input);
        // Stops at the first failed read, because the next line dereferences the result.
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(*r, c.expected) << c.name;
    }
}

TEST(extract_html, PageWithoutBodyTextFails) {
    // A title does not count as body text, so a page with nothing else fails with the same error
    // as an empty input.
    for (std::string html : {"<html><head><title>Only a title</title></head><body>  </body></html>", ""}) {
        auto r = read_html(html);
        ASSERT_FALSE(r) << html;
        EXPECT_EQ(r.error(), "HTML has no readable text content");
    }
}

TEST(extract_pdf, DamagedFileFailsWithTheExtractorsText) {
    // The header looks like a PDF but no objects follow it. Just the prefix is compared, which
    // leaves the extractor free to word the rest.
    auto r = read_pdf("%PDF-1.4\n garbage that is no PDF");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("PDF extraction failed: ")) << r.error();
}

}  // namespace
}  // namespace ormalux::services::document_readers
