// The depth bound in front of the HTML parser.
#include "services/document_readers/html_flatten.h"

#include <gtest/gtest.h>

#include "services/document_readers/text_formats.h"

namespace ormalux::services::document_readers {
namespace {

std::string repeat(std::string_view piece, size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
}

TEST(extract_html_depth, MarkupWithinTheDepthIsUnchanged) {
    // Counting start tags alone would pass the limit of 4: the first case has five and the list
    // has six. They stay unchanged because a new p or li closes the one before it, void elements
    // such as br open nothing, and tags inside comments, scripts or quoted attributes do not
    // count.
    const std::string cases[] = {
        "<html><body><div><p>one</p><p>two</div></body></html>",
        "<div title='a > b' data-x=\"</div>\"><div>x</div></div>",
        "<div><!-- <div><div><div><div> --><script>if (a < b) s = '<div><div><div><div>';</script></div>",
        "<div><div></span></b><div><div>stray end tags</div></div></div></div>",
        "<ul><li>a<li>b<li>c<li>d<li>e</ul><p>1<p>2<p>3<p>4<p>5",
        "<p>a < b and c<d</p><br><img src=x><input>",
        "",
    };
    for (const auto& html : cases) EXPECT_EQ(flatten_below_depth(html, 4), html) << html;
}

TEST(extract_html_depth, ElementsPastTheDepthGiveTheirTextFlat) {
    struct Case {
        const char* name;
        std::string input, expected;
    };
    // With a limit of 3, each tag past it becomes one space. In the first case the fourth div,
    // `<b>`, `</b>` and the matching `</div>` give " x y  ", and the three outer end tags stay. A
    // script or style is replaced by one space together with its content, hence two spaces before
    // "t".
    const Case cases[] = {
        {"the fourth level's tags become spaces", "<div><div><div><div>x<b>y</b></div></div></div></div>",
         "<div><div><div> x y  </div></div></div>"},
        {"a stray end tag does not make room", "<div><div></span><div></span><div>deep</div></div></div></div>",
         "<div><div></span><div></span> deep </div></div></div>"},
        {"\"/>\" does not close a division", "<div/><div/><div/><div/>x", "<div/><div/><div/> x"},
        {"script and style past the depth go whole", "<a><a><a><script>var s='<a>';</script><style>p{}</style>t",
         "<a><a><a>  t"},
        {"a raw-text element past the depth keeps its text", "<a><a><a><textarea><b>t</b></textarea>",
         "<a><a><a> <b>t</b> "},
        {"comments past the depth go", "<a><a><a><b><!-- <b><b> -->t</b>", "<a><a><a>  t "},
    };
    for (const auto& c : cases) EXPECT_EQ(flatten_below_depth(c.input, 3), c.expected) << c.name;
}

TEST(extract_html_depth, AMillionNestedDivisionsKeepTheirText) {
    const size_t n = 1'000'000;
    // "middle" sits 500,000 divisions deep and "deep text" a million. The n end tags close both
    // halves, so "after" is back at body level.
    const std::string html = "<html><body>" + repeat("<div>", n / 2) + "middle" + repeat("<div>", n / 2) + "deep text" +
                             repeat("</div>", n) + "<p>after</p></body></html>";
    auto r = read_html(html);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "middle deep text after");
}

}  // namespace
}  // namespace ormalux::services::document_readers
