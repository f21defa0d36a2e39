// A key save killed at each of its steps, in a child process: whatever the
// kill leaves, pruning afterwards leaves no secret that no entry names and no
// entry without its secret.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "services/provider_keys/key_operations.h"
#include "services/provider_keys/key_secrets.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/hash.h"

namespace ormalux::services::provider_keys {
namespace {

namespace fs = std::filesystem;

// Each secret a file named by its target's hash, so that what a killed child
// wrote outlives it; a child's store can end the process around its write.
class FolderSecretStore : public secrets::SecretStore {
public:
    // Both kill points lie inside the store's write. With before_write the process ends while no
    // secret file exists yet. With after_write the secret is on disk, but the save that asked for
    // it never gets control back.
    enum class Kill { never, before_write, after_write };
    FolderSecretStore(fs::path dir, Kill kill) : dir_(std::move(dir)), kill_(kill) {}

    // Every failure to read the file is reported as NotFound, so a secret the killed child never
    // wrote looks absent to pruning and not like a broken store.
    Result<std::string, secrets::SecretError> read(std::string_view target) override {
        auto text = read_file(file(target));
        if (!text) return Err{secrets::SecretError{secrets::SecretError::Kind::NotFound, {}}};
        return *text;
    }
    Status<secrets::SecretError> write(std::string_view target, std::string_view, std::string_view secret) override {
        // _exit ends the process at once: no destructors or atexit handlers run and no stdio
        // buffers are flushed, so nothing in the child can tidy up after the kill.
        if (kill_ == Kill::before_write) ::_exit(kKilled);
        if (!write_file_atomic(file(target), secret))
            return Err{secrets::SecretError{secrets::SecretError::Kind::Backend, "cannot write"}};
        if (kill_ == Kill::after_write) ::_exit(kKilled);
        return Unit{};
    }
    // fs::remove returns false when there was no such file, so removing an absent secret is a
    // success carrying false, not an error.
    Result<bool, secrets::SecretError> remove(std::string_view target) override { return fs::remove(file(target)); }

    std::set<std::string> stored() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
        return names;
    }
    // Targets contain slashes. The hash turns each into one flat file name, which the test can
    // also compute for an entry to compare it with stored().
    static std::string name_of(std::string_view target) { return sha256_hex(target); }
    static constexpr int kKilled = 9;

private:
    fs::path file(std::string_view target) const { return dir_ / name_of(target); }
    fs::path dir_;
    Kill kill_;
};

TEST(KeySaveKill, NoSecretOutlivesItsEntryWhereverTheSaveIsKilled) {
    using Kill = FolderSecretStore::Kill;
    struct Case {
        const char* step;
        Kill kill;
    } cases[] = {{"before the secret is written", Kill::before_write},
                 {"after the secret is written", Kill::after_write}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        // Declared inside the loop, so each case starts with an empty data folder and an empty
        // keyring folder.
        testing::TempDir data, keyring;
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            FolderSecretStore dying(keyring.path(), c.kill);
            secrets::set_secret_store_for_tests(&dying);
            (void)provider_key_set(data.path(), {"p1", "claude", "main", "sk-1"});
            ::_exit(0);
        }
        int status = 0;
        // The child must have exited by itself with kKilled. A save that ran through without
        // reaching its kill point would end with status 0 and fail here, so the checks below are
        // known to follow a real interruption.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), FolderSecretStore::kKilled);

        // A second store over the same folder sees the files the child left behind, and
        // Kill::never lets pruning work through it undisturbed.
        FolderSecretStore store(keyring.path(), Kill::never);
        secrets::set_secret_store_for_tests(&store);
        auto pruned = provider_key_prune_orphans(data.path(), {"p1"});
        ASSERT_TRUE(pruned.ok()) << pruned.error();
        auto listed = provider_key_list_status(data.path(), {"p1"});
        ASSERT_TRUE(listed.ok()) << listed.error();
        std::set<std::string> named;
        for (const auto& e : listed->entries)
            named.insert(FolderSecretStore::name_of(credential_target_name(e.profile_id, e.provider_id, e.key_name)));
        // Comparing whole sets checks both directions at once: a file without an entry and an
        // entry without a file each make them differ.
        EXPECT_EQ(store.stored(), named) << "secrets and the entries that name them differ";
        secrets::set_secret_store_for_tests(nullptr);
    }
}

}  // namespace
}  // namespace ormalux::services::provider_keys
