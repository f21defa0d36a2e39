// The real shell with the test page: commands, the gate's texts, the page and
// asset schemes, then the close request and the safe shutdown, seen from
// outside the process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/text_size.h"
#include "records/json/parse.h"
#include "records/json/writer.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/hash.h"
#include "vault/vault_layout.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const fs::path kBuild = ORMALUX_BINARY_DIR;

using ormalux::testing::Child;
using ormalux::testing::wait_exit;
using Display = ormalux::testing::XvfbDisplay;

Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& overrides, bool capture) {
    return ormalux::testing::spawn_child(argv, overrides, capture);
}

// Runs an X client on `display` to its end; its standard output and error.
std::string run_output(const std::string& display, const std::vector<std::string>& argv) {
    Child c = spawn(argv, {{"DISPLAY", display}}, true);
    if (c.pid <= 0) return "<spawn failed>";
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(c.out, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(c.out);
    wait_exit(c.pid, 20s);
    return out;
}

// Whether the screen shows the page's log (what it wrote before READY): a
// light pixel in the band below the title bar, dark until the text is drawn.
bool log_on_screen(const std::string& display) {
    std::string gray =
        run_output(display, {"import", "-window", "root", "-crop", "600x40+0+60", "-depth", "8", "gray:-"});
    return std::any_of(gray.begin(), gray.end(), [](char c) { return static_cast<unsigned char>(c) > 160; });
}

// What the window tells the X server and how it takes zoom keys, seen from
// outside: the size hints and drop-target property of the shell's top-level
// window, then zoom keys and Ctrl+scroll pressed on it, then "q" for the page
// to report whether anything zoomed.
std::string probe_window(const std::string& display) {
    std::string ids = run_output(display, {"xdotool", "search", "--name", "^Ormalux$"});
    std::string id = ids.substr(0, ids.find('\n'));
    if (id.empty()) return "<no window>";
    std::string props = run_output(display, {"xprop", "-id", id, "WM_NORMAL_HINTS", "XdndAware"});
    run_output(display, {"xdotool", "windowfocus", "--sync", id});
    run_output(display, {"xdotool", "mousemove", "--window", id, "400", "300"});
    run_output(display, {"xdotool", "key", "--clearmodifiers", "ctrl+plus", "ctrl+equal", "ctrl+plus", "ctrl+minus"});
    run_output(display, {"xdotool", "keydown", "ctrl", "click", "4", "click", "4", "keyup", "ctrl"});
    run_output(display, {"xdotool", "key", "q"});
    return props;
}

// The test program on `display`, its folders under `home`, its output read.
Child spawn_shell(const Display& display, const fs::path& home) {
    return spawn({(kBuild / "ormalux-e2e").string()},
                 {{"DISPLAY", display.name()},
                  {"XDG_DATA_HOME", (home / "data").string()},
                  {"XDG_CACHE_HOME", (home / "cache").string()},
                  {"XDG_CONFIG_HOME", (home / "config").string()},
                  {"XDG_RUNTIME_DIR", home.string()},
                  {"GDK_BACKEND", "x11"},
                  // Xvfb has no GPU buffers to share with the web process.
                  {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}},
                 true);
}

// The process's peak resident memory (VmHWM), in KiB; 0 when unknown.
uint64_t peak_memory_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
    return 0;
}

// Reads `out` until a line holds `wanted`; false at its end or the deadline.
bool read_until_line_with(int out, std::string_view wanted, Clock::time_point deadline) {
    std::string pending;
    pollfd p{out, POLLIN, 0};
    while (Clock::now() < deadline) {
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[4096];
        ssize_t n = read(out, buf, sizeof buf);
        if (n <= 0) return false;
        pending.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
            if (pending.substr(0, nl).find(wanted) != std::string::npos) return true;
    }
    return false;
}

TEST(ShellEndToEnd, PageCommandsSchemesAndSafeShutdown) {
    Display display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";

    ormalux::testing::TempDir home;
    fs::path placeholder = kBuild / "assets" / "legal" / "e2e-placeholder.pdf";
    fs::create_directories(placeholder.parent_path());
    std::ofstream(placeholder) << "%PDF-1.4 placeholder";

    const fs::path go = placeholder.parent_path() / "e2e-go.pdf";
    fs::remove(go);
    uint64_t peak_before = 0, peak_after = 0;
    Child shell = spawn_shell(display, home.path());
    ASSERT_GT(shell.pid, 0);

    // Every finding of the page is one "E2E <word> <json>" console line (the
    // web process writes them to standard error).
    std::map<std::string, std::string> found;
    std::string pending;
    pollfd p{shell.out, POLLIN, 0};
    // Generous: past the page's own 60 s for the keys, on a loaded machine.
    auto deadline = Clock::now() + 150s;
    bool screenshot_taken = false;
    std::string window_props;
    while (Clock::now() < deadline && !found.contains("SHUTDOWN") && !found.contains("FAILED")) {
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[4096];
        ssize_t n = read(shell.out, buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
            std::string line = pending.substr(0, nl);
            size_t at = line.find("E2E ");
            if (at == std::string::npos) continue;
            std::string rest = line.substr(at + 4);
            found[rest.substr(0, rest.find(' '))] = rest.substr(rest.find(' ') + 1);
            if (rest.rfind("MEASURE", 0) == 0) {
                peak_before = peak_memory_kib(shell.pid);
                std::ofstream(go) << "%PDF-1.4 go";
            }
            if (rest.rfind("RESULT", 0) == 0) peak_after = peak_memory_kib(shell.pid);
            if (rest.rfind("READY", 0) == 0 && !screenshot_taken) {
                screenshot_taken = true;
                // The page has drawn its log; the shot waits until the
                // screen shows it too.
                for (auto shown_by = Clock::now() + 30s; !log_on_screen(display.name()) && Clock::now() < shown_by;) {
                }
                Child shot = spawn(
                    {"import", "-display", display.name(), "-window", "root", (kBuild / "e2e-screenshot.png").string()},
                    {}, false);
                if (shot.pid > 0) wait_exit(shot.pid, 20s);
                window_props = probe_window(display.name());
            }
        }
    }
    std::optional<int> status = wait_exit(shell.pid, 30s);
    close(shell.out);
    fs::remove(placeholder);
    fs::remove(go);

    ASSERT_FALSE(found.contains("FAILED")) << found["FAILED"];
    ASSERT_TRUE(found.contains("RESULT"));
    auto result = ormalux::json::parse(found["RESULT"]);
    ASSERT_TRUE(result) << found["RESULT"];
    auto text = [&](const char* key) {
        const auto* v = result->find(key);
        if (!v) return std::string("<missing>");
        return v->is_string() ? v->as_string() : std::to_string(v->as_u64());
    };
    EXPECT_EQ(text("command"), "ok");
    EXPECT_EQ(text("acl"), "Command plugin:window|set_title not allowed by ACL");
    EXPECT_EQ(text("not_found"), "Command no_such_command not found");
    EXPECT_EQ(text("about"), "200 page-document");
    EXPECT_EQ(text("asset_outside"), "403");
    EXPECT_EQ(text("asset_inside"), "200");
    EXPECT_EQ(text("asset_range"), "206 %PDF");
    EXPECT_EQ(text("oversized"), ormalux::bridge::message_too_large_text());
    EXPECT_LT(result->find("oversized_ms")->as_u64(), 500u);
    EXPECT_GT(peak_before, 0u);
    EXPECT_LT(peak_after, peak_before + 20 * 1024) << "the shell's peak grew from " << peak_before << " KiB";

    // The minimum size reaches the window manager; no drop target is announced;
    // the zoom keys reached the page and zoomed nothing.
    EXPECT_NE(window_props.find("program specified minimum size: 960 by 640"), std::string::npos) << window_props;
    EXPECT_EQ(window_props.find("XdndAware("), std::string::npos) << window_props;
    ASSERT_TRUE(found.contains("ZOOM"));
    auto zoom = ormalux::json::parse(found["ZOOM"]);
    ASSERT_TRUE(zoom) << found["ZOOM"];
    EXPECT_GE(zoom->find("ctrlKeys")->as_u64(), 4u) << found["ZOOM"];
    EXPECT_EQ(ormalux::json::write_compact(*zoom->find("before")), ormalux::json::write_compact(*zoom->find("after")));

    ASSERT_TRUE(found.contains("STARTED")) << "the first close request did not reach the page";
    ASSERT_TRUE(found.contains("SHUTDOWN"));
    auto shutdown = ormalux::json::parse(found["SHUTDOWN"]);
    ASSERT_TRUE(shutdown);
    EXPECT_EQ(shutdown->find("outcome")->as_string(), "clean");
    const auto& stages = shutdown->find("stages")->as_array();
    ASSERT_EQ(stages.size(), 2u) << found["SHUTDOWN"];
    EXPECT_EQ(stages[0].find("stage")->as_string(), "0-ollama-unload");
    EXPECT_EQ(stages[0].find("status")->as_string(), "starting");

    EXPECT_EQ(status, std::optional<int>(0));
    EXPECT_TRUE(fs::exists(kBuild / "e2e-screenshot.png"));

    fs::path data = home.path() / "data" / "com.tellwrightsystems.ormalux";
    std::string today = ormalux::vault::today_key();
    auto chain_file = ormalux::read_file(ormalux::vault::hot_file(data, ormalux::vault::kAuditChain, today));
    ASSERT_TRUE(chain_file) << chain_file.error();
    const std::string& chain = *chain_file;
    ASSERT_NE(chain.find("\"eventType\":\"audit.lifecycle.shutdown_clean\""), std::string::npos) << chain;
    std::string last_line = chain.substr(chain.rfind('\n', chain.size() - 2) + 1);
    auto last = ormalux::json::parse(last_line);
    ASSERT_TRUE(last);
    auto receipt = ormalux::read_file(ormalux::vault::hot_file(data, ormalux::vault::kCloseReceipt, today));
    ASSERT_TRUE(receipt) << receipt.error();
    EXPECT_EQ(receipt->substr(0, 65), last->find("sealHash")->as_string() + "|");
}

// The window's main loop starts while the setup hook still sweeps the data
// folder; the page's first command waits for the sweep to end. A folder with
// many leftovers keeps the sweep going past the page's first command, so a
// command that did not wait would answer while leftovers remain.
TEST(ShellEndToEnd, ThePagesFirstCommandWaitsForTheSetupHook) {
    Display display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    ormalux::testing::TempDir home;
    const fs::path personas = home.path() / "data" / "com.tellwrightsystems.ormalux" / "personas";
    fs::create_directories(personas);
    constexpr int kLeftovers = 60000;
    for (int i = 0; i < kLeftovers; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "p%05d.json.tmp-%012x", i, i);
        std::ofstream(personas / name) << "x";
    }
    auto leftovers = [&] {
        return std::count_if(
            fs::directory_iterator(personas), fs::directory_iterator(),
            [](const fs::directory_entry& e) { return e.path().string().find(".tmp-") != std::string::npos; });
    };

    Child shell = spawn_shell(display, home.path());
    ASSERT_GT(shell.pid, 0);
    // The page's first commands have answered once it waits to check its memory.
    const bool answered = read_until_line_with(shell.out, "E2E MEASURE", Clock::now() + 120s);
    const auto left = leftovers();
    kill(shell.pid, SIGTERM);
    std::optional<int> status = wait_exit(shell.pid, 30s);
    close(shell.out);

    ASSERT_TRUE(answered) << "the page's commands never answered";
    EXPECT_EQ(left, 0) << "the page's first command answered while the setup hook still swept the folder";
    EXPECT_EQ(status, std::optional<int>(0));
}

}  // namespace
