// Start-up against a recording host: the fixed order, the setup hook's
// non-fatal lines, and the fatal text when the shell cannot run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <future>

#include "audit/seal.h"
#include "bridge/dispatcher.h"
#include "lib.h"
#include "page/brotli.h"
#include "support/closed_endpoints.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "util/unique_fd.h"
#include "vault/vault_layout.h"

namespace {

using namespace ormalux;

// Stands in for the window host: each call adds a word to `steps`, so a test can compare the whole
// order at once, and the hooks are kept for the test to call by itself. run() shows nothing and
// returns at once with the outcome given to the constructor.
class RecordingHost final : public ShellHost {
public:
    explicit RecordingHost(Result<int> outcome) : outcome_(std::move(outcome)) {}
    void add_plugin(std::string_view name) override { steps.push_back("plugin " + std::string(name)); }
    void set_setup_hook(std::function<void(AppHandle&)> hook) override {
        steps.push_back("setup hook");
        setup = std::move(hook);
    }
    void set_command_handler(std::function<void(bridge::Dispatcher&)> wire) override {
        steps.push_back("command handler");
        // The parameter hides the member of the same name, so this-> is needed to reach the field.
        this->wire = std::move(wire);
    }
    void add_close_requested_hook(std::function<bool(AppHandle&)> hook) override {
        steps.push_back("close hook");
        close = std::move(hook);
    }
    Result<int> run(const page::ApplicationContext& context) override {
        steps.push_back("run");
        // The page and window settings are copied out, because the test looks at them after run()
        // has returned. A missing page becomes an empty text and a missing access list a size of
        // 0, so either shows as a failed comparison and not as a crash.
        page_document = context.assets.get("/index.html").value_or("");
        acl_size = context.access_list ? context.access_list->allowed.size() : 0;
        window = context.window;
        return outcome_;
    }

    std::vector<std::string> steps;
    std::function<void(AppHandle&)> setup;
    std::function<void(bridge::Dispatcher&)> wire;
    std::function<bool(AppHandle&)> close;
    std::string page_document;
    size_t acl_size = 0;
    page::WindowConfig window;

private:
    Result<int> outcome_;
};

// `files` points into `stored`, so `stored` has to be declared first: members are initialised in
// declaration order. A copied Page would still point into the string of the one it was copied
// from.
struct Page {
    std::string stored = page::brotli_compress("<!doctype html>");
    page::EmbeddedAsset files[1] = {
        {"/index.html", {reinterpret_cast<const unsigned char*>(stored.data()), stored.size()}}};
};

TEST(Startup, WiresTheHostInItsOrder) {
    Page page;
    RecordingHost host(0);
    EXPECT_EQ(run(host, page.files, ormalux::testing::closed_endpoints()), 0);
    EXPECT_EQ(host.steps, (std::vector<std::string>{"plugin dialog", "plugin process", "plugin updater", "setup hook",
                                                    "command handler", "close hook", "run"}));
    EXPECT_EQ(host.page_document, "<!doctype html>");
    EXPECT_EQ(host.acl_size, 103u);
    EXPECT_EQ(host.window.label, "main");
    EXPECT_EQ(host.window.width, 1280);
    EXPECT_EQ(host.window.min_height, 640);

    // The command handler wires the program's commands, the shutdown among them.
    ormalux::testing::TempDir dir;
    ormalux::testing::RecordingAppHandle app(dir.path());
    bridge::Dispatcher d(app);
    host.wire(d);
    EXPECT_TRUE(d.has_handler("app_shutdown_safely"));
    EXPECT_TRUE(d.has_handler("get_shell_status"));

    // The close hook cancels only the first request.
    EXPECT_TRUE(host.close(app));
    EXPECT_FALSE(host.close(app));
}

TEST(Startup, ShellThatCannotRunEndsWithTheFatalText) {
    Page page;
    // The host takes every wiring call as usual and fails only in run(), so the error reaches the
    // start-up code by the same path as a real failure to open the window.
    RecordingHost host(Err(std::string("cannot open the display")));
    ::testing::internal::CaptureStderr();
    int status = run(host, page.files, ormalux::testing::closed_endpoints());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(status, 0);
    EXPECT_NE(err.find("error while running Ormalux shell: cannot open the display"), std::string::npos) << err;
}

TEST(Startup, SetupHookReportsBothVaultStepsAndGoesOn) {
    // A legacy chain to migrate, and a file where the hot tier should be:
    // both steps fail, migration first.
    ormalux::testing::TempDir dir;
    std::filesystem::create_directories(dir.path() / "vault");
    std::ofstream(dir.path() / "vault" / "audit-chain.jsonl") << "{\"timestampMs\":1700000000000}\n";
    // A plain file named "hot" stands where a folder is needed, so nothing can be created beneath
    // it.
    std::ofstream(dir.path() / "vault" / "hot") << "x";
    ::testing::internal::CaptureStderr();
    // The wait comes before the captured text is taken, so that the hook's background part has
    // ended by then.
    setup_hook(dir.path()).wait();
    std::string err = ::testing::internal::GetCapturedStderr();
    size_t migrate = err.find("[vault_rollover] migrate_legacy_vaults failed (non-fatal): ");
    size_t rollover = err.find("[vault_rollover] rollover_vaults_if_needed failed (non-fatal): ");
    ASSERT_NE(migrate, std::string::npos) << err;
    ASSERT_NE(rollover, std::string::npos) << err;
    // Both values are offsets into the same captured text, so the smaller one was printed first.
    EXPECT_LT(migrate, rollover);
}

// The anchor's roll-forward reads the whole day: the hook returns without
// waiting for it (here for a chain another holder keeps locked), and the
// seals of the process wait for it instead.
TEST(Startup, SetupHookReturnsWhileTheDayIsStillRead) {
    ormalux::testing::TempDir dir;
    // The first seal creates today's chain file, which the open below needs because it passes no
    // O_CREAT. It also takes position 0.
    ASSERT_TRUE(audit::seal_audit_event(dir.path(), {"audit.test.one"}));
    UniqueFd held(::open(vault::hot_file(dir.path(), vault::kAuditChain, vault::today_key()).c_str(), O_RDONLY));
    // A flock belongs to the open file description, so this lock also blocks other opens of the
    // file within the same process.
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    auto reading = setup_hook(dir.path());
    // The second seal runs on a thread of its own, because it has to wait for the lock that this
    // thread still holds.
    auto seal = std::async(std::launch::async, [&] { return audit::seal_audit_event(dir.path(), {"audit.test.two"}); });
    EXPECT_FALSE(reading.done());
    // Replacing the descriptor closes it and so drops the lock. This has to come before the wait,
    // which would otherwise never end.
    held = UniqueFd();
    reading.wait();
    auto sealed = seal.get();
    ASSERT_TRUE(sealed) << sealed.error();
    // Position 1 follows the first seal's 0, so the second seal was added to the same chain after
    // the wait.
    EXPECT_EQ(sealed->chain_position, 1u);
}

TEST(Startup, SetupHookIsQuietOnAFreshFolder) {
    ormalux::testing::TempDir dir;
    ::testing::internal::CaptureStderr();
    setup_hook(dir.path()).wait();
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("failed (non-fatal)"), std::string::npos);
}

TEST(Startup, TheWindowWithoutADataFolderStopsWithTheFatalTextAndWritesNothing) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs a display (scripts/test runs under Xvfb)";
    ormalux::testing::TempDir cwd;
    // Both variables that could lead to a data folder are unset. The error text goes to a file
    // beside the working folder, not in it, because the shell creates that file itself and the
    // emptiness check at the end would count it.
    std::string cmd = "cd " + cwd.path().string() +
                      " && env -u HOME -u XDG_DATA_HOME timeout 20 " ORMALUX_BINARY_DIR "/ormalux 2>" +
                      (cwd.path().parent_path() / (cwd.path().filename().string() + ".err")).string();
    int raw = std::system(cmd.c_str());
    std::filesystem::path err_file = cwd.path().parent_path() / (cwd.path().filename().string() + ".err");
    std::ifstream in(err_file);
    std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(err_file);
    // std::system returns a wait status that has to be decoded. A program that hangs is ended by
    // `timeout`, which then exits with 124, so it fails here too.
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw;
    EXPECT_NE(err.find("error while running Ormalux shell: Failed to resolve app data dir: "), std::string::npos)
        << err;
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
}

TEST(Startup, SetupHookTakesOthersAccessAwayFromTheDataFolder) {
    ormalux::testing::TempDir home;
    namespace fs = std::filesystem;
    const fs::path data = home.path() / "data";
    const fs::path files[] = {data / "deep-freeze-state.json", data / "security" / "local-profile-credential.txt",
                              data / "vault" / "hot" / ("audit-chain-" + vault::today_key() + ".jsonl"),
                              data / "vault" / "cold" / "2026" / "01" / "audit-anchor-2026-01-04.bin",
                              data / "sessions" / "active" / "1734000000000_abc123.jsonl"};
    for (const auto& f : files) {
        fs::create_directories(f.parent_path());
        std::ofstream(f) << "x";
        // The mode is set outright, so the starting point is 0644 whatever the umask of the test
        // run.
        fs::permissions(f, fs::perms(0644));
    }
    fs::permissions(data, fs::perms(0755));
    const fs::path outside = home.path() / "elsewhere.txt";
    std::ofstream(outside) << "not ours";
    fs::permissions(outside, fs::perms(0644));
    // The link lies inside the data folder but leads out of it. A walk that changed modes through
    // links would turn the outside file from 0644 to 0600.
    fs::create_symlink(outside, data / "vault" / "link.txt");

    setup_hook(data).wait();
    // fs::status reports on the target of a link, and the mask keeps only the nine permission
    // bits.
    auto mode = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()) & 0777u; };
    EXPECT_EQ(mode(data), 0700u);
    for (const auto& f : files) EXPECT_EQ(mode(f), 0600u) << f;
    EXPECT_EQ(mode(outside), 0644u) << "a link is never followed";

    // Here the folder does not exist yet: the hook has to create it, closed to others from the
    // start.
    ormalux::testing::TempDir fresh;
    setup_hook(fresh.path() / "new").wait();
    EXPECT_EQ(mode(fresh.path() / "new"), 0700u);
}

}  // namespace
