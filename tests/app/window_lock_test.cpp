// The data folder's window lock: one window, and no change from
// ormalux-invoke while it runs. Locks of one process conflict too (each hold
// is its own open file), so one test process plays every side.
#include "app/window_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace ormalux::app {
namespace {

using std::chrono::milliseconds;

TEST(WindowLock, AWindowKeepsOutASecondWindowAndChangesUntilItEnds) {
    testing::TempDir data;
    auto window = hold_folder_for_window(data.path(), milliseconds(0));
    ASSERT_TRUE(window.ok()) << window.error();

    auto second = hold_folder_for_window(data.path(), milliseconds(200));
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(),
              "Ormalux is already running on this data folder (process " + std::to_string(::getpid()) + ")");
    auto change = hold_folder_against_window(data.path());
    ASSERT_FALSE(change.ok());
    EXPECT_EQ(change.error().pid, ::getpid());

    window->reset();
    EXPECT_TRUE(hold_folder_against_window(data.path()).ok());
}

TEST(WindowLock, ChangesHoldTheFolderTogetherAndAWindowWaitsForThem) {
    testing::TempDir data;
    auto one = hold_folder_against_window(data.path());
    auto two = hold_folder_against_window(data.path());
    ASSERT_TRUE(one.ok());
    ASSERT_TRUE(two.ok());
    auto window = hold_folder_for_window(data.path(), milliseconds(0));
    ASSERT_FALSE(window.ok());
    EXPECT_EQ(window.error(), "the data folder stays in use by ormalux-invoke; start again when it has finished");
    one->reset();
    two->reset();
    EXPECT_TRUE(hold_folder_for_window(data.path(), milliseconds(0)).ok());
}

TEST(WindowLock, AFolderThatDoesNotExistHasNoWindow) {
    testing::TempDir dir;
    auto held = hold_folder_against_window(dir.path() / "none");
    ASSERT_TRUE(held.ok());
    EXPECT_FALSE(held->valid());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "none"));
}

}  // namespace
}  // namespace ormalux::app
