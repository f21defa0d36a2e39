// The window closed while a key save waits on a Secret Service that never
// answers: the turn saved meanwhile is kept, and the process ends soon after
// the close receipt, without waiting for the keyring.
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>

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

// A private session bus whose Secret Service takes every call and never
// answers it, served on a thread of its own.
class StuckSecretService {
public:
    StuckSecretService() {
        // The daemon writes its address as one line on descriptor 1, so the loop below reads until
        // a newline, since the text may arrive in pieces. Each poll lasts at most 200 ms, which
        // keeps the 10 s deadline checked even when nothing comes.
        daemon_ = testing::spawn_child({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, true);
        std::string out;
        pollfd p{daemon_.out, POLLIN, 0};
        for (auto deadline = Clock::now() + 10s; Clock::now() < deadline && out.find('\n') == std::string::npos;) {
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[512];
            ssize_t n = read(daemon_.out, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        address_ = out.substr(0, out.find('\n'));
        // With no address the object stays inert: no loop and no thread exist, ready() is false,
        // and the destructor only has the daemon to stop.
        if (address_.empty()) return;
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        std::promise<bool> owned;
        auto ready = owned.get_future();
        thread_ = std::thread([this, &owned] { serve(owned); });
        // get() is reached only after the future is ready, so a slow bus costs the constructor 10
        // s at most and leaves ready() false.
        owned_ = ready.wait_for(10s) == std::future_status::ready && ready.get();
    }
    ~StuckSecretService() {
        if (loop_) {
            // serve() makes its thread the owner of the context, so the quit is queued for that
            // thread instead of running here. A quit called directly before g_main_loop_run would
            // be lost and the join would hang; a queued one runs once the loop starts.
            g_main_context_invoke(
                context_,
                [](gpointer loop) {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                loop_);
            // serve() uses the loop and the context until it returns, so both references are
            // dropped only after the join.
            thread_.join();
            g_main_loop_unref(loop_);
            g_main_context_unref(context_);
        }
        if (daemon_.pid > 0) {
            kill(daemon_.pid, SIGTERM);
            testing::wait_exit(daemon_.pid, 5s);
            close(daemon_.out);
        }
    }
    const std::string& address() const { return address_; }
    bool ready() const { return owned_; }

private:
    void serve(std::promise<bool>& owned) {
        // GDBus delivers the calls of a registered object to the context that was the thread's
        // default at registration, so this push has to come before the connection is set up.
        g_main_context_push_thread_default(context_);
        GError* error = nullptr;
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        bool ok = bus != nullptr;
        if (ok) {
            // OpenSession is the one method declared. GDBus itself answers a call to an undeclared
            // method with an error, so a further call that should hang has to be listed here too.
            static const char* kXml =
                "<node><interface name='org.freedesktop.Secret.Service'><method name='OpenSession'>"
                "<arg type='s' direction='in'/><arg type='v' direction='in'/><arg type='v' direction='out'/>"
                "<arg type='o' direction='out'/></method></interface></node>";
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
            static const GDBusInterfaceVTable vtable = {
                // Every call is kept and never answered.
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                   GDBusMethodInvocation* invocation, gpointer) { g_object_ref(invocation); },
                nullptr,
                nullptr,
                {}};
            // The object is registered before the name is requested, so a client that sees the
            // name owned also finds the object behind it.
            ok = g_dbus_connection_register_object(bus, "/org/freedesktop/secrets", info->interfaces[0], &vtable,
                                                   nullptr, nullptr, nullptr) != 0;
            g_dbus_node_info_unref(info);
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.secrets", 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                5000, nullptr, nullptr);
            ok = ok && reply;
            if (reply) g_variant_unref(reply);
        }
        if (error) g_error_free(error);
        // The constructor waits for this value. The loop runs even when ok is false, so the
        // destructor can end the thread in the same way after a failed start.
        owned.set_value(ok);
        g_main_loop_run(loop_);
        if (bus) g_object_unref(bus);
        g_main_context_pop_thread_default(context_);
    }

    testing::Child daemon_;
    std::string address_;
    GMainContext* context_ = nullptr;
    // Not null exactly when thread_ was started, which is what the destructor tests.
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    bool owned_ = false;
};

// The program driven through its test control: one page script at a time,
// its answer line read back from the program's output.
class ControlledWindow {
public:
    explicit ControlledWindow(testing::Child child) : child_(child) {}
    std::string eval(const std::string& js) {
        const int id = ++last_id_;
        std::string escaped;
        // Only quotes and backslashes are escaped, so a"b goes out as a\"b. A script must hold no
        // line break or other control character: a raw newline would split the request line in
        // two.
        for (char c : js)
            escaped += c == '"' ? std::string("\\\"") : c == '\\' ? std::string("\\\\") : std::string(1, c);
        std::string line = "{\"id\":" + std::to_string(id) + ",\"op\":\"eval\",\"js\":\"" + escaped + "\"}\n";
        if (write(child_.in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "<not sent>";
        // The comma closes the number, so the answer to request 1 is not mistaken for one that
        // begins {"id":12,.
        const std::string head = "{\"id\":" + std::to_string(id) + ",";
        pollfd p{child_.out, POLLIN, 0};
        for (auto deadline = Clock::now() + 90s; Clock::now() < deadline;) {
            // Complete lines without this id, such as other output or a late answer to an earlier
            // request, are dropped. An unfinished line stays in pending_ for the next read, and
            // lines after the match stay for the next call.
            for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
                std::string got = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                if (got.rfind(head, 0) == 0) return got;
            }
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[4096];
            ssize_t n = read(child_.out, buf, sizeof buf);
            if (n <= 0) break;
            pending_.append(buf, static_cast<size_t>(n));
        }
        return "<no answer>";
    }

private:
    testing::Child child_;
    int last_id_ = 0;
    std::string pending_;
};

TEST(KeyringClose, AClosingWindowKeepsTheTurnAndEndsWithoutWaitingForAStuckKeySave) {
    StuckSecretService secrets;
    ASSERT_TRUE(secrets.ready()) << "the private bus or its Secret Service did not start";
    testing::XvfbDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    testing::TempDir home;
    const fs::path data = home.path() / "data" / kBundleIdentifier;
    auto env = testing::window_env(display.name(), home.path());
    // Points the window's session bus at the private one, so its key save meets the stuck service
    // and not the desktop's keyring.
    env["DBUS_SESSION_BUS_ADDRESS"] = secrets.address();
    testing::Child child = testing::spawn_child(
        {(fs::path(ORMALUX_BINARY_DIR) / "ormalux-page-e2e").string(), "--test-control"}, env, true, true);
    ASSERT_GT(child.pid, 0);
    ControlledWindow window(child);
    std::string loaded;
    for (auto deadline = Clock::now() + 90s; Clock::now() < deadline;) {
        loaded = window.eval("return document.readyState === 'complete' && !!document.querySelector('.titlebar');");
        if (loaded.find("\"value\":true") != std::string::npos) break;
        std::this_thread::sleep_for(200ms);  // poll: asks the page again, the condition itself
    }
    ASSERT_NE(loaded.find("\"value\":true"), std::string::npos) << loaded;

    // The script does not await the save, which would hold back the answer until eval gives up; it
    // returns at once and leaves the save pending.
    EXPECT_NE(window.eval("window.__ormaluxInvoke('provider_key_set', JSON.stringify({request: {profileId: 'p1', "
                          "providerId: 'kimi', keyName: 'main', secret: 'sk-1'}})); return true;"),
              "<no answer>");
    const std::string id = "1734000000000_abc123";
    // Both calls are awaited, unlike the key save, so the turn has been handled before the signal
    // is sent.
    std::string saved = window.eval(
        "const a = await window.__ormaluxInvoke('sessions_create_meta', JSON.stringify({id: '" + id +
        "', metaRaw: '{}'})); const b = await window.__ormaluxInvoke('sessions_append', JSON.stringify({id: '" + id +
        "', line: 'turn'})); return [a, b];");
    EXPECT_NE(saved.find("\"ok\":true"), std::string::npos) << saved;

    kill(child.pid, SIGTERM);
    EXPECT_EQ(testing::wait_exit(child.pid, 60s), 0);
    // Taken right after the exit and from the system clock, because it is compared with a file's
    // modification time; the steady clock has no common origin with that. A receipt written at
    // 100.2 s and an exit seen at 101.0 s give 0.8 s.
    const auto ended = std::chrono::system_clock::now();
    close(child.in);
    close(child.out);
    struct stat st {};
    const fs::path receipt = vault::hot_file(data, vault::kCloseReceipt, vault::today_key());
    ASSERT_EQ(stat(receipt.c_str(), &st), 0) << "no close receipt";
    const auto written = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                               std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    EXPECT_LT(ended - written, 10s) << "the process ended long after its close receipt";  // the deadline is 30 s
    // The appended text was 'turn' without a line end, so the expected newline shows that the
    // session file holds exactly one finished line.
    auto turn = read_file(data / "sessions" / "active" / (id + ".jsonl"));
    EXPECT_EQ(turn ? *turn : "<none>", "turn\n");
}

}  // namespace
}  // namespace ormalux
