// The self-update through the real window: the page's "plugin:updater|…"
// invokes go through the shell's gate to the plugin, which talks to the
// loopback release-service fake (a CA made for the test) and installs
// packages signed by Debian's minisign into a real install folder; progress
// reaches the page as events ahead of the answer.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "fakes/fake_update_service.h"
#include "records/json/parse.h"
#include "records/json/writer.h"
#include "services/updater/updater.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/window_env.h"
#include "util/files.h"

namespace ormalux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using services::updater::release_comment;

const fs::path kBuild = ORMALUX_BINARY_DIR;

// The test-only program with the real page, driven through its control
// channel: one page script per line on standard input, one answer per line
// on standard output.
class ControlledWindow {
public:
    ControlledWindow(const fs::path& program, const std::vector<std::string>& args, const fs::path& home,
                     const std::string& display) {
        std::vector<std::string> argv = {program.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        child_ = testing::spawn_child(argv, testing::window_env(display, home), true, true);
    }
    ~ControlledWindow() {
        if (child_.in >= 0) close(child_.in);
        if (child_.pid > 0) {
            kill(child_.pid, SIGTERM);
            testing::wait_exit(child_.pid, 10s);
        }
        if (child_.out >= 0) close(child_.out);
    }
    bool started() const { return child_.pid > 0; }

    // Runs `body` as an async function in the page; its JSON value, or an
    // error text.
    Result<json::Value> eval(const std::string& body, std::chrono::milliseconds limit = 60s) {
        int64_t id = next_id_++;
        json::Object request;
        request["id"] = json::Value(id);
        request["op"] = json::Value("eval");
        request["js"] = json::Value(body);
        std::string line = json::write_compact(json::Value(std::move(request))) + "\n";
        if (::write(child_.in, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return err("the window is gone");
        auto deadline = Clock::now() + limit;
        pollfd p{child_.out, POLLIN, 0};
        while (Clock::now() < deadline) {
            for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
                std::string got = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                if (got.rfind("{\"id\":", 0) != 0) continue;  // the program's own diagnostics
                auto v = json::parse(got);
                if (!v || !v->find("id") || v->find("id")->as_u64() != static_cast<uint64_t>(id)) continue;
                if (!v->find("ok")->as_bool())
                    return err("page script failed: " + json::write_compact(*v->find("value")));
                return *v->find("value");
            }
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[8192];
            ssize_t n = read(child_.out, buf, sizeof buf);
            if (n <= 0) return err("the window ended: " + pending_);
            pending_.append(buf, static_cast<size_t>(n));
        }
        return err("no answer within the time limit");
    }

private:
    testing::Child child_;
    std::string pending_;
    int64_t next_id_ = 1;
};

// Invokes the updater operations in order through the page's own invoke
// function, and records every event the shell delivers meanwhile.
std::string updater_script(const std::vector<std::pair<std::string, std::string>>& calls) {
    std::string js = R"JS(
const events = [];
const deliver = window.__ormaluxDeliver;
window.__ormaluxDeliver = (name, payload) => {
  events.push({ name, payload: JSON.parse(payload) });
  if (deliver) deliver(name, payload);
};
const answers = [];
try {
)JS";
    for (const auto& [cmd, args] : calls)
        js += "  answers.push(JSON.parse(await window.__ormaluxInvoke(" + json::write_compact(json::Value(cmd)) + ", " +
              json::write_compact(json::Value(args)) +
              ")));\n  answers[answers.length - 1].events = events.splice(0);\n";
    js += "} finally {\n  window.__ormaluxDeliver = deliver;\n}\nreturn answers;\n";
    return js;
}

class UpdaterWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
        ASSERT_TRUE(key.ok() && other_key.ok()) << "minisign could not make the test keys";
        ASSERT_TRUE(service.ok()) << "openssl s_server could not be started";
        // An installed copy of the program, as scripts/install lays it out,
        // whose plugin settings trust the test's release key.
        fs::path version = opt / "versions" / "1.0.1";
        fs::create_directories(version / "config");
        for (const char* program : {"ormalux-page-e2e", "ormalux-page-e2e-window"})
            fs::copy_file(kBuild / program, version / program);
        ASSERT_TRUE(write_file_atomic(version / "config" / "plugins.json",
                                      R"({"updater":{"pubkey":")" + key.public_key_base64() + R"("}})")
                        .ok());
        fs::create_directory_symlink("versions/1.0.1", opt / "current");
        // Everything else the page may reach is a closed loopback port.
        std::string closed = "http://127.0.0.1:9";
        std::string endpoints = R"({"runtime":")" + closed + R"(","anthropic_root":")" + closed +
                                R"(","deepseek_root":")" + closed + R"(","kimi_root":")" + closed +
                                R"(","brave_root":")" + closed + R"(","tavily_root":")" + closed + R"(","hub_root":")" +
                                closed + R"(","update_endpoint":")" + service.url("latest.json") + R"("})";
        ASSERT_TRUE(write_file_atomic(home / "endpoints.json", endpoints).ok());
        window = std::make_unique<ControlledWindow>(
            version / "ormalux-page-e2e",
            std::vector<std::string>{"--test-control", "--test-endpoints=" + (home / "endpoints.json").string(),
                                     "--test-update-ca=" + service.ca_file()},
            home.path(), display.name());
        ASSERT_TRUE(window->started());
        auto deadline = Clock::now() + 60s;
        while (Clock::now() < deadline) {
            auto ready = window->eval("return document.readyState === 'complete' && !!window.__ormaluxInvoke;", 5s);
            if (ready && ready->is_bool() && ready->as_bool()) return;
            if (!ready && ready.error().rfind("the window ended", 0) == 0) FAIL() << ready.error();
            std::this_thread::sleep_for(200ms);  // poll: asks the page again
        }
        FAIL() << "the page did not load";
    }
    // A package holding `program` as the new version's ormalux.
    std::string package(const std::string& program) {
        return testing::make_tar(home.path(), "(\"ormalux\",\"f\",\"" + program + "\")");
    }
    std::string current() const { return fs::read_symlink(opt / "current").string(); }
    std::vector<json::Value> run(const std::vector<std::pair<std::string, std::string>>& calls) {
        auto answers = window->eval(updater_script(calls));
        EXPECT_TRUE(answers.ok()) << answers.error();
        if (!answers || !answers->is_array()) return {};
        return answers->as_array();
    }
    static std::string text(const json::Value& v) { return json::write_compact(v); }

    testing::XvfbDisplay display;
    testing::TempDir home;
    fs::path opt = home / "opt";
    testing::ReleaseKey key{home / "key"}, other_key{home / "other-key"};
    testing::FakeUpdateService service{home / "service"};
    std::unique_ptr<ControlledWindow> window;
};

TEST_F(UpdaterWindow, CheckDownloadInstallAndRefusalsThroughThePage) {
    std::string first = package("version 1.0.2");
    service.publish("1.0.2", first, key.sign(first, release_comment("1.0.2")));
    // The page's own arguments name another service, key and headers: the
    // plugin reads none of them.
    auto answers = run({{"plugin:updater|check", R"({"endpoints":["https://127.0.0.1:9/x.json"],"pubkey":"x",)"
                                                 R"("headers":{"X-Evil":"1"},"target":"other"})"},
                        {"plugin:updater|download", "{}"},
                        {"plugin:updater|install", "{}"},
                        {"plugin:updater|rollback", "{}"},
                        {"plugin:updater|check|extra", "{}"}});
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(text(answers[0]),
              R"({"events":[],"ok":true,"payload":{"currentVersion":"1.0.1","date":"2026-12-01T00:00:00Z",)"
              R"("notes":"n","version":"1.0.2"}})");
    const std::string size = std::to_string(first.size());
    EXPECT_EQ(text(answers[1]), R"({"events":[{"name":"updater://download-progress","payload":{"downloaded":)" + size +
                                    R"(,"total":)" + size + R"(}}],"ok":true,"payload":null})");
    EXPECT_EQ(text(answers[2]), R"({"events":[],"ok":true,"payload":null})");
    EXPECT_EQ(text(answers[3]),
              R"({"events":[],"ok":false,"payload":"Command plugin:updater|rollback not allowed by ACL"})");
    EXPECT_EQ(text(answers[4]),
              R"({"events":[],"ok":false,"payload":"Command plugin:updater|check|extra not allowed by ACL"})");
    EXPECT_EQ(current(), "versions/1.0.2");
    EXPECT_EQ(read_file(opt / "current" / "ormalux").value(), "version 1.0.2");
    EXPECT_TRUE(fs::exists(opt / "versions" / "1.0.1" / "ormalux-page-e2e"));  // kept for a rollback

    // A newer release signed with another key is refused and changes nothing;
    // an older one is not offered.
    std::string second = package("version 1.0.3");
    service.publish("1.0.3", second, other_key.sign(second, release_comment("1.0.3")));
    answers = run({{"plugin:updater|check", "{}"}, {"plugin:updater|download_and_install", "{}"}});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[0].find("ok")->as_bool()) << text(answers[0]);
    EXPECT_EQ(text(*answers[1].find("payload")), R"("the package is refused: signature: made with another key")");
    EXPECT_EQ(current(), "versions/1.0.2");
    EXPECT_FALSE(fs::exists(opt / "versions" / "1.0.3"));
    service.publish("1.0.0", first, key.sign(first, release_comment("1.0.0")));
    answers = run({{"plugin:updater|check", "{}"}});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(text(answers[0]), R"({"events":[],"ok":true,"payload":null})");

    // download_and_install of a good release: its progress, then the switch.
    service.publish("1.0.3", second, key.sign(second, release_comment("1.0.3")));
    answers = run({{"plugin:updater|check", "{}"}, {"plugin:updater|download_and_install", "{}"}});
    ASSERT_EQ(answers.size(), 2u);
    const std::string size2 = std::to_string(second.size());
    EXPECT_EQ(text(answers[1]), R"({"events":[{"name":"updater://download-progress","payload":{"downloaded":)" + size2 +
                                    R"(,"total":)" + size2 + R"(}}],"ok":true,"payload":null})");
    EXPECT_EQ(current(), "versions/1.0.3");
    EXPECT_TRUE(fs::is_directory(opt / "versions" / "1.0.2"));
}

}  // namespace
}  // namespace ormalux
