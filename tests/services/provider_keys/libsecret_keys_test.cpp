// The key commands on the real Secret Service: a private session bus with a
// throwaway gnome-keyring for each test alone (so locking its collection
// disturbs no other test), no display (so an unlock prompt fails at once
// instead of waiting for a user), and secret-tool as the outside view of what
// was stored.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>

#include "secrets/secret_store.h"
#include "services/provider_keys/key_operations.h"
#include "services/provider_keys/key_secrets.h"
#include "services/provider_keys/manifest.h"
#include "support/own_process.h"
#include "support/temp_dir.h"

namespace ormalux::services::provider_keys {
namespace {

namespace fs = std::filesystem;

// The command's standard output and exit status.
std::pair<std::string, int> run(const std::string& command) {
    std::string out;
    // popen goes through the shell, so commands may hold pipes and quotes. Standard error is
    // dropped and never part of the returned text.
    FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!p) return {"", -1};
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose returns a wait status, not an exit code. A command ended by a signal gives -1, as
    // does one that could not be started, so comparing with 0 covers these failures too.
    int status = ::pclose(p);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A session bus and a gnome-keyring of their own, named as this process's
// for the object's life, ended with it.
class PrivateKeyring {
public:
    // Each early return leaves ready_ false, which with_keyring turns into a test failure. The
    // environment is set before the daemons start because they inherit it.
    PrivateKeyring() {
        fs::create_directories(home_.path() / "run");
        // A runtime directory is expected to be accessible to its owner alone.
        fs::permissions(home_.path() / "run", fs::perms::owner_all);
        ::setenv("HOME", home_.path().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home_.path() / "run").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home_.path() / "data").c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        // The daemon forks and prints two lines, the address and then the process id. The first
        // line feed splits them: the text before it goes into the environment, the number after it
        // into bus_pid_.
        auto [bus, rc] = run("dbus-daemon --session --fork --print-address=1 --print-pid=1");
        size_t nl = bus.find('\n');
        if (rc != 0 || nl == std::string::npos) return;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.substr(0, nl).c_str(), 1);
        // Stored before the keyring is started, so the destructor ends the bus even when a later
        // step fails.
        bus_pid_ = std::atoi(bus.c_str() + nl + 1);
        if (run("printf ormalux-test | gnome-keyring-daemon --unlock --components=secrets --daemonize").second != 0)
            return;
        // The store is made only after the bus address is in the environment, since libsecret
        // stays with the first bus it reaches.
        store_ = secrets::make_libsecret_store();
        // Nothing was stored under this target, so NotFound is the one answer that proves a
        // working, unlocked service. Any other error leaves the object not ready.
        auto probe = store_->read("ormalux-test:probe");
        ready_ = !probe.ok() && probe.error().not_found();
    }
    // The keyring daemon detached itself, so its process id is asked of the bus, as the owner of
    // the secrets name. That has to happen before the bus is ended, because a dead bus cannot
    // answer.
    ~PrivateKeyring() {
        if (bus_pid_ <= 0) return;
        auto [owner, rc] =
            run("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
                "org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets");
        // "(uint32 1234,)"
        size_t at = owner.find("uint32 ");
        // "uint32 " is seven characters long. In "(uint32 1234,)" it is found at 1, so the number
        // starts at 8, and atoi stops at the comma.
        if (rc == 0 && at != std::string::npos) ::kill(std::atoi(owner.c_str() + at + 7), SIGTERM);
        ::kill(bus_pid_, SIGTERM);
    }
    // A copy would signal the same process ids a second time when destroyed.
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    bool ready() const { return ready_; }
    secrets::SecretStore& store() { return *store_; }

private:
    // Declared first and so destroyed last: the folder goes away after the destructor has
    // signalled the daemons and after store_ is gone.
    testing::TempDir home_;
    // Zero means no bus was started. The destructor returns on it, which also matters because kill
    // with process id 0 would signal the whole process group.
    int bus_pid_ = 0;
    std::unique_ptr<secrets::SecretStore> store_;
    bool ready_ = false;
};

// Each test in a process of its own with a keyring of its own: libsecret
// keeps the first bus it reached for the whole process, and a collection one
// test locks would stay locked for the next.
class RealKeyring : public ::testing::Test {
protected:
    template <class Body>
    void with_keyring(Body body) {
        // The environment changes, the installed store and any locked collection stay within this
        // process and do not reach the next test.
        testing::in_own_process([&] {
            PrivateKeyring keyring;
            ASSERT_TRUE(keyring.ready()) << "no throwaway gnome-keyring could be started";
            secrets::set_secret_store_for_tests(&keyring.store());
            body();
            // A failed ASSERT inside body returns from body only, so this line still runs and the
            // global pointer is cleared before keyring is destroyed.
            secrets::set_secret_store_for_tests(nullptr);
        });
    }

    static std::string lookup(const std::string& target) { return run("secret-tool lookup target " + target).first; }

    testing::TempDir data;
};

TEST_F(RealKeyring, KeysLiveInTheSecretServiceUnderTheirTargetNames) {
    with_keyring([&] {
        // Written out as a literal and not taken from credential_target_name, so the lookup
        // through secret-tool checks the stored name independently of the code that derives it.
        const std::string main_target =
            "ormalux/providers/v1/7177794364ddc7479d69a57c3ef644d2f7a5599cff13a8952c141bc652790860";
        ASSERT_TRUE(provider_key_set(data.path(), {"p1", "claude", "main", "sk-main"}).ok());
        ASSERT_TRUE(provider_key_set(data.path(), {"p1", "claude", "spare", "sk-spare"}).ok());
        EXPECT_EQ(lookup(main_target), "sk-main");
        EXPECT_EQ(provider_key_list_status(data.path(), {"p1"})->entries.size(), 2u);

        ASSERT_TRUE(provider_key_active_set(data.path(), {"p1", "claude", std::string("main")}).ok());
        auto active = get_active_secret(data.path(), "p1", "claude");
        ASSERT_TRUE(active.ok()) << active.error().text;
        EXPECT_EQ(active->secret.view(), "sk-main");

        ASSERT_TRUE(provider_key_remove(data.path(), {"p1", "claude", "spare"}).ok());
        EXPECT_EQ(lookup(credential_target_name("p1", "claude", "spare")), "");
        // Removing the spare key must not touch its sibling under the same provider.
        EXPECT_EQ(lookup(main_target), "sk-main");

        // Deleted behind the program's back: pruned.
        ASSERT_EQ(run("secret-tool clear target " + main_target).second, 0);
        ::testing::internal::CaptureStderr();
        auto report = provider_key_prune_orphans(data.path(), {"p1"});
        ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(report.ok()) << report.error();
        // The report names a pruned key as provider/key, without the profile.
        EXPECT_EQ(report->pruned, std::vector<std::string>{"claude/main"});
        EXPECT_TRUE(provider_key_list_status(data.path(), {"p1"})->entries.empty());
    });
}

TEST_F(RealKeyring, AnEntryWhoseSecretWasClearedIsMarkedMissing) {
    with_keyring([&] {
        ASSERT_TRUE(provider_key_set(data.path(), {"p3", "kimi", "gone", "sk-gone"}).ok());
        ASSERT_TRUE(provider_key_set(data.path(), {"p3", "kimi", "kept", "sk-kept"}).ok());
        EXPECT_EQ(*provider_key_missing_secrets(data.path(), {"p3"}), std::vector<std::string>{});
        ASSERT_EQ(run("secret-tool clear target " + credential_target_name("p3", "kimi", "gone")).second, 0);
        EXPECT_EQ(*provider_key_missing_secrets(data.path(), {"p3"}), std::vector<std::string>{"kimi/gone"});
        // Finding missing secrets only reports them: the entry for "gone" is still listed, unlike
        // after a prune.
        EXPECT_EQ(provider_key_list_status(data.path(), {"p3"})->entries.size(), 2u);
    });
}

TEST_F(RealKeyring, ALockedCollectionKeepsEveryEntryOnPrune) {
    with_keyring([&] {
        ASSERT_TRUE(provider_key_set(data.path(), {"p2", "kimi", "a", "sk-a"}).ok());
        ASSERT_TRUE(provider_key_set(data.path(), {"p2", "deepseek", "b", "sk-b"}).ok());
        // With the collection locked and no display to prompt on, reads fail with an error other
        // than NotFound. That says nothing about whether the secret exists, so no entry may be
        // dropped because of it.
        ASSERT_EQ(run("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
                      "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\"")
                      .second,
                  0);
        ::testing::internal::CaptureStderr();
        auto report = provider_key_prune_orphans(data.path(), {"p2"});
        std::string stderr_text = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(report.ok()) << report.error();
        // The empty list in the middle is the pruned keys: neither entry was given up.
        EXPECT_EQ(*report, (records::PruneReport{2, {}, 2}));
        EXPECT_NE(stderr_text.find("[prune] keeping entry kimi/a -- vault probe returned non-NotFound error: "
                                   "secret_read_failed:SecretLookup:"),
                  std::string::npos)
            << stderr_text;
        EXPECT_EQ(provider_key_list_status(data.path(), {"p2"})->entries.size(), 2u);
        EXPECT_EQ(*provider_key_missing_secrets(data.path(), {"p2"}), std::vector<std::string>{});  // locked, not gone
        // Only the start of the text is compared, since rfind with position 0 matches nowhere
        // else. What follows the last colon is the library's own message.
        EXPECT_EQ(get_provider_key("p2", "kimi", "a").error().rfind("secret_get_failed:SecretLookup:", 0), 0u);
    });
}

}  // namespace
}  // namespace ormalux::services::provider_keys
