// The state written into the page document for its first screen.
#include <gtest/gtest.h>

#include <string>

#include "page/first_state.h"

namespace {

using ormalux::page::with_first_state;

TEST(FirstState, IsWrittenAheadOfThePageRootAsJsonThatCannotEndItsBlock) {
    const std::string html = "<body>\n    <div id=\"app\"></div><template id=\"t\"></template>\n</body>";
    // A name that tries to end the block and start a script of its own.
    const std::string state = R"({"profile":{"displayName":"</script><script src=/x.js></script><!--"}})";
    const std::string served = with_first_state(html, state);
    const std::string block =
        "<script type=\"application/json\" id=\"first-state\">"
        R"({"profile":{"displayName":"\u003c/script>\u003cscript src=/x.js>\u003c/script>\u003c!--"}})"
        "</script>";
    EXPECT_EQ(served, "<body>\n    " + block + "<div id=\"app\"></div><template id=\"t\"></template>\n</body>");
    EXPECT_EQ(served.find("</script>"), served.rfind("</script>"));
}

TEST(FirstState, ADocumentWithoutThePageRootIsServedAsItIs) {
    for (const std::string html : {"", "<body></body>", "<div id=\"other\"></div>"})
        EXPECT_EQ(with_first_state(html, R"({"a":1})"), html);
}

}  // namespace
