/*
 * Checks that has_render_node answers from the names in a folder alone: each case fills a
 * temporary folder with placeholder entries and compares the answer. No device is opened, so the
 * tests run on a machine without a GPU.
 */
#include "platform/render_node.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace ormalux::platform {
namespace {

TEST(RenderNode, FoundOnlyByItsName) {
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        bool expected;
    };
    const Case cases[] = {
        {"empty folder", {}, false},
        // A display-only device (simpledrm, vkms) has a card node and no render node.
        {"card node only", {"card0"}, false},
        {"by-path links only", {"by-path/"}, false},
        {"render node", {"card0", "renderD128"}, true},
        {"second GPU's node", {"card1", "renderD129"}, true},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        for (const std::string& e : c.entries) {
            // A trailing slash in the table asks for a folder; other names become ordinary
            // one-byte files, which are enough because a real device node is not required.
            if (e.ends_with("/"))
                std::filesystem::create_directories(dir / e);
            else
                std::ofstream(dir / e).put('\0');
        }
        EXPECT_EQ(has_render_node(dir.path()), c.expected) << c.name;
    }
}

// A path that does not exist and one that names a file both give a plain false, so a caller needs
// no check beforehand.
TEST(RenderNode, MissingFolderMeansNone) {
    testing::TempDir dir;
    EXPECT_FALSE(has_render_node(dir / "dri"));
    std::ofstream(dir / "file").put('\0');
    EXPECT_FALSE(has_render_node(dir / "file"));
}

}  // namespace
}  // namespace ormalux::platform
