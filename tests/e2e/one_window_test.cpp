// The program started twice on one data folder: the second start brings the
// first window to the front and ends; a start on another folder is a window
// of its own.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "app/window_lock.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "util/data_root.h"

namespace ormalux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Child;

const fs::path kBuild = ORMALUX_BINARY_DIR;

// Reads the child's output until `line` shows in it or `limit` passes.
bool read_until(int fd, std::string& out, const std::string& line, std::chrono::seconds limit) {
    pollfd p{fd, POLLIN, 0};
    for (auto deadline = Clock::now() + limit; Clock::now() < deadline && out.find(line) == std::string::npos;) {
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out.find(line) != std::string::npos;
}

TEST(OneWindow, ASecondStartOnTheFolderBringsTheFirstToTheFrontAndEnds) {
    testing::XvfbDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    testing::TempDir home;
    auto env_for = [&](const std::string& data_home) {
        return std::map<std::string, std::string>{{"DISPLAY", display.name()},
                                                  {"XDG_DATA_HOME", (home.path() / data_home).string()},
                                                  {"XDG_CACHE_HOME", (home.path() / "cache").string()},
                                                  {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                                  {"XDG_RUNTIME_DIR", home.path().string()},
                                                  {"GDK_BACKEND", "x11"},
                                                  {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
    };
    const fs::path data = home.path() / "data" / kBundleIdentifier;

    Child first = testing::spawn_child({(kBuild / "ormalux").string()}, env_for("data"), true);
    ASSERT_GT(first.pid, 0);
    // The window holds its folder from before it shows.
    auto holding = [&] { return !app::hold_folder_against_window(data).ok(); };
    for (auto deadline = Clock::now() + 30s; Clock::now() < deadline && !holding();)
        std::this_thread::sleep_for(50ms);  // poll: the lock, the condition itself
    ASSERT_TRUE(holding()) << "the first window never held its data folder";

    Child second = testing::spawn_child({(kBuild / "ormalux").string()}, env_for("data"), true);
    ASSERT_GT(second.pid, 0);
    std::string second_out;
    EXPECT_TRUE(read_until(second.out, second_out, "brought its window to the front", 30s)) << second_out;
    EXPECT_EQ(testing::wait_exit(second.pid, 10s), 0) << second_out;
    close(second.out);
    std::string first_out;
    EXPECT_TRUE(read_until(first.out, first_out, "the window comes to the front", 30s)) << first_out;

    // Another data folder is not the same window.
    Child other = testing::spawn_child({(kBuild / "ormalux").string()}, env_for("other"), true);
    ASSERT_GT(other.pid, 0);
    const fs::path other_data = home.path() / "other" / kBundleIdentifier;
    auto other_holding = [&] { return !app::hold_folder_against_window(other_data).ok(); };
    for (auto deadline = Clock::now() + 30s; Clock::now() < deadline && !other_holding();)
        std::this_thread::sleep_for(50ms);  // poll: the lock
    EXPECT_TRUE(other_holding()) << "a start on another folder did not open its own window";

    for (Child* c : {&first, &other}) {
        kill(c->pid, SIGTERM);
        EXPECT_TRUE(testing::wait_exit(c->pid, 30s).has_value());
        close(c->out);
    }
}

}  // namespace
}  // namespace ormalux
