// The owned-child layer the sidecar and the safe shutdown stand on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "platform/process.h"
#include "support/fake_sidecar_env.h"

namespace ormalux::platform {
namespace {

using namespace std::chrono_literals;

// Exercises spawning, killing and path lookup with real /bin/sh children. The first test follows
// one process group from spawn through kill and kill_tree to the drop of the handle, and its steps
// rely on the state left by the ones before. The other tests cover which descriptors a child
// inherits, the errors of a refused spawn, and a lookup that depends on the process-wide PATH and
// working directory.
TEST(SidecarProcessLayer, KillEndsTheChildAloneAndTreeKillItsWholeGroup) {
    auto child = ChildProcess::spawn({"/bin/sh", {"-c", "sleep 60 & exec sleep 60"}, "/", false, false});
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(::getpgid(child->pid()), child->pid());
    auto exited = child->has_exited();
    ASSERT_TRUE(exited);
    EXPECT_FALSE(*exited);
    // Wait for the shell to have started its background job.
    for (int i = 0; i < 100 && live_processes_in_group(child->pid()).size() < 2; ++i) std::this_thread::sleep_for(20ms);
    // Kept as a list of pids, because they are checked once more after the handle is gone. The two
    // are the sleep that replaced the shell through exec and the background one.
    auto group = live_processes_in_group(child->pid());
    ASSERT_EQ(group.size(), 2u);

    ASSERT_TRUE(child->kill());
    EXPECT_TRUE(child->wait_exit(2s));
    EXPECT_FALSE(child->alive());
    EXPECT_TRUE(child->tree_alive());  // the background sleep is still there

    ASSERT_TRUE(child->kill_tree());
    for (int i = 0; i < 100 && child->tree_alive(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(child->tree_alive());
    EXPECT_TRUE(child->kill_tree());  // nothing left: still a success
    EXPECT_TRUE(child->kill());
    pid_t pid = child->pid();
    child = err(std::string("dropped"));  // the handle goes: the child is reaped
    for (pid_t p : group) EXPECT_TRUE(testing::gone_from_proc(p)) << p;
    EXPECT_TRUE(testing::gone_from_proc(pid));
}

TEST(SidecarProcessLayer, TheChildGetsOnlyTheStandardStreams) {
    // Without O_CLOEXEC a plain fork and exec would pass this descriptor on, and ls would list it.
    int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec
    ASSERT_GE(leaked, 3);
    auto child = ChildProcess::spawn({"/bin/sh", {"-c", "ls /proc/self/fd"}, "/", true, false});
    ::close(leaked);
    ASSERT_TRUE(child) << child.error();
    std::string out;
    char buf[256];
    int fd = child->take_stdout();
    // The loop ends at end of file, once no process holds the write end any more.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    // 0, 1, 2 and the descriptor ls opens to list the folder.
    EXPECT_EQ(out, "0\n1\n2\n3\n");
}

TEST(SidecarProcessLayer, SpawnRefusals) {
    EXPECT_EQ(ChildProcess::spawn({"sh", {}, {}, false, false}).error(), "the program path is not absolute");
    EXPECT_EQ(ChildProcess::spawn({"/nonexistent/prog", {}, {}, false, false}).error(), "No such file or directory");
}

TEST(SidecarProcessLayer, SearchPathUsesOnlyAbsoluteEntries) {
    testing::TempDir dir;
    std::filesystem::create_directories(dir / "bin");
    std::ofstream(dir / "bin" / "tool") << "#!/bin/sh\n";
    ::chmod((dir / "bin" / "tool").c_str(), 0755);
    std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    auto old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    ::setenv("PATH", "bin:.", 1);
    // The working directory is dir, so a lookup that accepted the entry "bin" would find the
    // executable tool there.
    auto relative = find_in_path("tool");
    ::setenv("PATH", ("/nonexistent:" + (dir / "bin").string()).c_str(), 1);
    auto absolute = find_in_path("tool");
    ::setenv("PATH", saved.c_str(), 1);
    // PATH and the folder are restored before the checks, so a failed ASSERT cannot leave them
    // changed for later tests.
    std::filesystem::current_path(old_cwd);
    EXPECT_FALSE(relative);
    ASSERT_TRUE(absolute);
    EXPECT_EQ(*absolute, dir / "bin" / "tool");
}

}  // namespace
}  // namespace ormalux::platform
