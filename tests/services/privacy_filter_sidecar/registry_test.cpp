// Starting, recording, noticing the death of and shutting down the sidecar.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "records/json/record.h"
#include "services/privacy_filter_sidecar/ipc.h"
#include "services/privacy_filter_sidecar/registry.h"
#include "support/fake_sidecar_env.h"
#include "support/thread_state.h"

namespace ormalux::services::privacy_filter_sidecar {
namespace {

using namespace std::chrono_literals;
using testing::FakeSidecarEnv;
using testing::gone_from_proc;
using testing::process_running;

// Drives a SidecarRegistry against a fake sidecar process that tests steer through a JSON config.
// A start launches the child, learns the port from its greeting and records both; later starts
// reuse that record until the child is found dead. Shutdown runs in a fixed order: begin_shutdown,
// the request to the port, take, then the drop of the handle. The failure tests check the error
// text and also that neither a record nor a running process is left. The status is compared as
// compact JSON, so the nulls of an empty registry count too.
std::string status_text(SidecarRegistry& reg) { return json::write_compact(reg.status()); }

TEST(SidecarRegistry, StatusBeforeAndAfterAStart) {
    FakeSidecarEnv env;
    EXPECT_EQ(status_text(env.registry()), R"({"running":false,"pid":null,"port":null,"lastHealthOkMs":null})");
    auto port = env.start();
    ASSERT_TRUE(port) << port.error();
    auto pid = env.read_pid("fake.pid");
    ASSERT_TRUE(pid);
    // lastHealthOkMs is an age, not a time of day: after this sleep it must be at least 300. The
    // upper bound of 5000 leaves room for a slow machine.
    std::this_thread::sleep_for(300ms);
    auto s = env.registry().status();
    EXPECT_TRUE(s.running);
    EXPECT_EQ(s.pid, static_cast<uint32_t>(*pid));
    EXPECT_EQ(s.port, *port);
    ASSERT_TRUE(s.last_health_ok_ms);
    EXPECT_GE(*s.last_health_ok_ms, 300u);
    EXPECT_LT(*s.last_health_ok_ms, 5000u);
    // The child runs in the work folder, in a process group of its own.
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/cwd"), env.work_dir());
    EXPECT_EQ(::getpgid(*pid), *pid);
    // A second call reuses the recorded sidecar.
    auto again = env.start();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *port);
}

TEST(SidecarRegistry, TwoFirstCallersAtOnceStartOneSidecar) {
    FakeSidecarEnv env;
    // The fake greets only when the test says so: both callers are in their
    // waits by then, however slow the machine.
    env.configure(R"({"greet_when": "greet"})");
    // Both callers read this through a reference, so it is declared before their futures, whose
    // destructors wait for the threads.
    auto where = env.location();
    auto a = std::async(std::launch::async, [&] { return ensure_sidecar_running(env.registry(), where); });
    // The first caller waits for the greeting once the child has written its pid.
    ASSERT_TRUE(env.read_pid("fake.pid")) << "the sidecar never started";
    // The lock is not held through the greeting wait: status answers while
    // the greeting is held back.
    auto status = std::async(std::launch::async, [&] { return env.registry().status().running; });
    // The outcome is kept and tested with EXPECT, not ASSERT: leaving the test here would make the
    // futures' destructors wait on callers whose greeting was never released.
    const bool answered = status.wait_for(30s) == std::future_status::ready;
    EXPECT_TRUE(answered) << "status waited for the greeting";
    // Stays zero until the second caller's thread runs and stores its id, which is what the wait
    // below watches.
    std::atomic<pid_t> second{0};
    auto b = std::async(std::launch::async, [&] {
        second = ormalux::testing::current_thread_id();
        return ensure_sidecar_running(env.registry(), where);
    });
    EXPECT_TRUE(ormalux::testing::wait_until_blocked(second)) << "the second caller never came to wait";
    // Creating the empty file is the signal; nothing needs to be written to it.
    std::ofstream(env.work_dir() / "greet");
    EXPECT_FALSE(status.get()) << "running before the greeting";
    auto pa = a.get(), pb = b.get();
    ASSERT_TRUE(pa) << pa.error();
    ASSERT_TRUE(pb) << pb.error();
    EXPECT_EQ(*pa, *pb);
    // Counts processes by command line, whose arguments are separated by NUL bytes: first the
    // interpreter, then the script. The script path lies in this environment's own folder, so
    // fakes of other tests do not match. Entries of /proc without a cmdline file leave both
    // strings empty and are passed over.
    int fakes = 0;
    for (auto& e : std::filesystem::directory_iterator("/proc")) {
        std::ifstream cmd(e.path() / "cmdline");
        std::string line;
        std::getline(cmd, line, '\0');
        std::string arg;
        std::getline(cmd, arg, '\0');
        if (line == "/usr/bin/python3" && arg == (env.path("resources") / "sidecar" / "sidecar.py").string() &&
            process_running(std::atoi(e.path().filename().c_str())))
            ++fakes;
    }
    EXPECT_EQ(fakes, 1);
}

TEST(SidecarRegistry, ASidecarThatDiesIsNoticedAndStartedAgain) {
    FakeSidecarEnv env;
    env.configure(R"({"exit_after": 1})");
    auto port = env.start();
    ASSERT_TRUE(port) << port.error();
    auto first_pid = env.registry().pid();
    ASSERT_TRUE(sidecar_request(*port, HealthCheck{"h"}, 5s));  // the fake leaves after this one
    // Waiting for the exit makes the next step certain: the status call then meets a child that is
    // already dead, and after it the registry holds no record.
    ASSERT_TRUE(env.registry().recorded()->child.wait_exit(5s));
    EXPECT_EQ(status_text(env.registry()), R"({"running":false,"pid":null,"port":null,"lastHealthOkMs":null})");
    EXPECT_FALSE(env.registry().recorded());
    auto second = env.start();
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(env.registry().pid(), first_pid);
    EXPECT_TRUE(sidecar_request(*second, HealthCheck{"h"}, 5s));
}

// The cases fail at different points after the launch: no usable greeting before the limit, a line
// that is no greeting, a port above 65535, and a greeting in the wrong letter case. Since the
// registry keeps no record of a failed start, the processes are found through the pid files they
// wrote.
TEST(SidecarRegistry, AStartThatFailsAfterLaunchKillsWhatItLaunched) {
    struct Case {
        std::string config;
        std::string error;
    } cases[] = {
        // Time enough for the fake to start its own child before the limit.
        {R"({"greeting_mode": "none", "grandchild": true})", "sidecar greeting timeout"},
        {R"({"greeting_mode": "close"})", "sidecar greeting timeout"},
        {R"({"banner": "loading models", "grandchild": true})", "sidecar greeting malformed: \"loading models\""},
        {R"({"greeting": "PORT 70000"})", "sidecar port parse: number too large to fit in target type"},
        {R"({"greeting": "port {port}"})", "sidecar greeting malformed: \"port "},
    };
    for (const auto& c : cases) {
        FakeSidecarEnv env;
        env.configure(c.config);
        auto r = env.start(4s);
        ASSERT_FALSE(r) << c.config;
        // Only as much of the error as the case spells out is compared, because the last case goes
        // on with a port number that changes from run to run.
        EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << c.config;
        EXPECT_FALSE(env.registry().recorded());
        for (const char* file : {"fake.pid", "grandchild.pid"}) {
            // Only a config that asks for a grandchild leads to this file, so the other cases skip
            // it.
            if (file == std::string("grandchild.pid") && c.config.find("grandchild") == std::string::npos) continue;
            auto pid = env.read_pid(file);
            ASSERT_TRUE(pid) << file;
            EXPECT_FALSE(process_running(*pid)) << c.config << " " << file;
        }
    }
}

TEST(SidecarRegistry, StartRefusals) {
    FakeSidecarEnv env;
    struct Case {
        const char* python;  // nullptr: unset
        std::string error_prefix;
    } cases[] = {
        {"/nonexistent/python3", "sidecar spawn (/nonexistent/python3): No such file or directory"},
        {"python3", "sidecar spawn (python3): ORMA_SIDECAR_PYTHON must name an absolute path"},
        {"", "sidecar spawn (): ORMA_SIDECAR_PYTHON must name an absolute path"},
    };
    // All cases share one registry, so a refused start must also leave it fit for the next
    // attempt.
    for (const auto& c : cases) {
        ::setenv("ORMA_SIDECAR_PYTHON", c.python, 1);
        auto r = env.start();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error_prefix);
        EXPECT_FALSE(env.registry().recorded());
    }
    // Unset: python3 from PATH, but only from its absolute entries.
    ::unsetenv("ORMA_SIDECAR_PYTHON");
    const char* old_path = std::getenv("PATH");
    // Copied at once, because the pointer from getenv may not survive the setenv that follows.
    std::string saved = old_path ? old_path : "";
    ::setenv("PATH", ".:bin:relative/dir", 1);
    auto r = env.start();
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "sidecar spawn (python3): not found on the absolute entries of PATH");
}

TEST(SidecarRegistry, TheScriptIsLookedForOnlyInTheResourceFolder) {
    testing::TempDir dir;
    std::filesystem::create_directories(dir / "cwd" / "sidecar");
    std::ofstream(dir / "cwd" / "sidecar" / "sidecar.py") << "print('PORT 1')\n";
    auto old_cwd = std::filesystem::current_path();
    // A script lies under this working directory as a decoy: a search that fell back to the
    // current folder would find it and succeed.
    std::filesystem::current_path(dir / "cwd");
    testing::RecordingAppHandle app(dir / "data", dir / "resources");
    auto r = locate_sidecar_script(app);
    // With a relative resource folder the error shows the path as it was given, not made absolute.
    testing::RecordingAppHandle relative(dir / "data", "cwd");
    auto rel = locate_sidecar_script(relative);
    std::filesystem::current_path(old_cwd);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "sidecar.py not found; tried: " + (dir / "resources" / "sidecar" / "sidecar.py").string());
    ASSERT_FALSE(rel);
    EXPECT_EQ(rel.error(), "sidecar.py not found; tried: cwd/sidecar/sidecar.py");

    FakeSidecarEnv env;
    auto found = locate_sidecar_script(env.app());
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->script, env.path("resources") / "sidecar" / "sidecar.py");
    EXPECT_EQ(found->work_dir, env.path("data") / "sidecar");
}

TEST(SidecarRegistry, APortThatIsNotTheSidecarsOwnSocketIsRefused) {
    // A listener of this test process, announced by the fake as its own.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so sin_port is 0 and the kernel picks a free port, which getsockname reads back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(s, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    uint16_t foreign = ntohs(a.sin_port);

    FakeSidecarEnv env;
    env.configure(R"({"announce_port": )" + std::to_string(foreign) + "}");
    // The listener stays open until the start has returned. The port therefore does accept
    // connections, and the refusal can rest only on which process owns it.
    auto r = env.start();
    ::close(s);
    ASSERT_FALSE(r);
    auto pid = env.read_pid("fake.pid");
    ASSERT_TRUE(pid);
    EXPECT_EQ(r.error(),
              "sidecar port " + std::to_string(foreign) + " is not a listening socket of pid " + std::to_string(*pid));
}

TEST(SidecarRegistry, ShutdownRefusesLaterStartsAndEmptiesTheRegistry) {
    FakeSidecarEnv env;
    auto port = env.start();
    ASSERT_TRUE(port) << port.error();
    // From here on starts are refused, but the process stays recorded: the snapshot gives the port
    // for the request, and take later hands over the handle itself.
    auto snap = env.registry().begin_shutdown();
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->port, *port);
    EXPECT_EQ(env.start().error(), "sidecar start refused: shutdown in progress");
    ASSERT_TRUE(sidecar_request_with_timeout(snap->port, Shutdown{}, 10s));
    auto proc = env.registry().take();
    ASSERT_TRUE(proc);
    EXPECT_FALSE(env.registry().recorded());
    EXPECT_TRUE(proc->child.wait_exit(5s));  // the fake leaves on the request
    auto exited = proc->child.has_exited();
    ASSERT_TRUE(exited);
    EXPECT_TRUE(*exited);
    // Copied first, since the handle that knows the pid is about to be dropped.
    pid_t pid = proc->child.pid();
    proc.reset();  // dropping the handle reaps it
    EXPECT_TRUE(gone_from_proc(pid));
    // With the registry emptied by take there is nothing to shut down, so no snapshot comes back.
    EXPECT_FALSE(env.registry().begin_shutdown());
}

TEST(SidecarRegistry, TreeKillLeavesNoProcessOfTheSidecarsTree) {
    FakeSidecarEnv env;
    // Neither the shutdown request nor SIGTERM ends this fake, so only the tree kill can, and the
    // grandchild shows that the kill reaches beyond the direct child.
    env.configure(R"({"shutdown": "ignore", "ignore_sigterm": true, "grandchild": true})");
    auto port = env.start();
    ASSERT_TRUE(port) << port.error();
    auto grandchild = env.read_pid("grandchild.pid");
    ASSERT_TRUE(grandchild);
    ASSERT_TRUE(env.registry().begin_shutdown());
    ASSERT_TRUE(sidecar_request_with_timeout(*port, Shutdown{}, 10s));
    auto proc = env.registry().take();
    pid_t pid = proc->child.pid();
    EXPECT_FALSE(proc->child.wait_exit(500ms));  // it ignores the request
    EXPECT_TRUE(proc->child.tree_alive());
    EXPECT_TRUE(process_running(*grandchild));
    ASSERT_TRUE(proc->child.kill_tree());
    EXPECT_TRUE(proc->child.wait_exit(2s));
    EXPECT_FALSE(proc->child.alive());
    proc.reset();
    EXPECT_TRUE(gone_from_proc(pid));
    EXPECT_TRUE(gone_from_proc(*grandchild));
}

}  // namespace
}  // namespace ormalux::services::privacy_filter_sidecar
