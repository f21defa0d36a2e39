// A session manager's SIGTERM (a Ctrl+C, a closed terminal's SIGHUP) from the
// program's first instant, while the window program's libraries still load,
// and later: the same process takes it as a close request, runs the safe
// close and writes its close receipt, instead of ending by the signal's
// default action with nothing sealed.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "records/json/parse.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/window_env.h"
#include "util/data_root.h"
#include "util/files.h"
#include "vault/vault_layout.h"

namespace ormalux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The program as users start it, and the window program it becomes.
const fs::path kLauncher = fs::path(ORMALUX_BINARY_DIR) / "ormalux";
const fs::path kWindow = fs::path(ORMALUX_BINARY_DIR) / "ormalux-window";

// The file the process runs; empty once it is gone.
fs::path running_file(pid_t pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
}

// The chain's last line is the clean shutdown and the receipt names its seal.
std::string closed_cleanly(const fs::path& data) {
    const std::string today = vault::today_key();
    auto chain = read_file(vault::hot_file(data, vault::kAuditChain, today));
    if (!chain) return "no audit chain: " + chain.error();
    auto receipt = read_file(vault::hot_file(data, vault::kCloseReceipt, today));
    if (!receipt) return "no close receipt: " + receipt.error();
    const std::string last_line = chain->substr(chain->rfind('\n', chain->size() - 2) + 1);
    auto last = json::parse(last_line);
    if (!last || !last->find("eventType") || !last->find("sealHash")) return "the last line is " + last_line;
    if (last->find("eventType")->as_string() != "audit.lifecycle.shutdown_clean")
        return "the last line is " + last_line;
    if (receipt->substr(0, 65) != last->find("sealHash")->as_string() + "|") return "the receipt names another seal";
    return "";
}

TEST(EarlyTerminate, ASignalFromTheFirstInstantOnIsACloseWithItsReceipt) {
    testing::XvfbDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    const struct {
        int sig;
        std::chrono::milliseconds after;  // from the window program's start
    } cases[] = {{SIGTERM, 0ms},
                 {SIGTERM, 5ms},
                 {SIGTERM, 40ms},
                 {SIGINT, 0ms},
                 // A terminal closed or an ssh session dropped, while the
                 // libraries load, while the page starts and once it runs.
                 {SIGHUP, 50ms},
                 {SIGHUP, 2000ms},
                 {SIGHUP, 10000ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + " " + std::to_string(c.after.count()) +
                     " ms into the window program's start");
        testing::TempDir home;
        const auto env = testing::window_env(display.name(), home.path());
        const testing::Child child = testing::spawn_child({kLauncher.string()}, env, false);
        ASSERT_GT(child.pid, 0);

        // The window program has replaced the launcher and its loader maps
        // and relocates its libraries, a tenth of a second and more before
        // any of its code can run.
        for (auto deadline = Clock::now() + 30s; Clock::now() < deadline;) {
            const fs::path file = running_file(child.pid);
            if (file.empty() || file == kWindow) break;
        }
        EXPECT_EQ(running_file(child.pid), kWindow) << "the window program did not start";
        std::this_thread::sleep_for(c.after);  // pace: the moment of the signal, the case itself
        ::kill(child.pid, c.sig);

        // Within the shell's own fallback for a page that never answers.
        EXPECT_EQ(testing::wait_exit(child.pid, 15s), std::optional<int>(0));
        EXPECT_EQ(closed_cleanly(home.path() / "data" / kBundleIdentifier), "");
    }
}

}  // namespace
}  // namespace ormalux
