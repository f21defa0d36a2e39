#pragma once
// What the provider-key tests share: a memory secret store that can also
// refuse chosen targets (a locked or access-denied item), installed as the
// process-wide store for the test's life, a fresh data folder, and the
// folder's seals.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "audit/chain_readers.h"
#include "secrets/memory_secret_store.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "vault/vault_layout.h"

namespace ormalux::testing {

class ScriptedSecretStore : public secrets::MemorySecretStore {
public:
    Result<std::string, secrets::SecretError> read(std::string_view target) override {
        if (refused_.count(std::string(target)))
            return Err{secrets::SecretError{secrets::SecretError::Kind::Backend, "secret is locked"}};
        return MemorySecretStore::read(target);
    }
    Status<secrets::SecretError> write(std::string_view target, std::string_view label,
                                       std::string_view secret) override {
        if (on_write) on_write();
        return MemorySecretStore::write(target, label, secret);
    }
    Result<bool, secrets::SecretError> remove(std::string_view target) override {
        if (on_remove) on_remove();
        if (refuse_removal_) return Err{secrets::SecretError{secrets::SecretError::Kind::Backend, "delete refused"}};
        return MemorySecretStore::remove(target);
    }
    void refuse_read(std::string target) { refused_.insert(std::move(target)); }
    void refuse_removal() { refuse_removal_ = true; }
    // Runs before every write (a test's way into the middle of a command).
    std::function<void()> on_write;
    std::function<void()> on_remove;  // likewise, before every delete

private:
    std::set<std::string> refused_;
    bool refuse_removal_ = false;
};

class ProviderKeysTest : public ::testing::Test {
protected:
    void SetUp() override { secrets::set_secret_store_for_tests(&store); }
    void TearDown() override { secrets::set_secret_store_for_tests(nullptr); }

    std::filesystem::path manifest_path() const { return data.path() / "vault" / "provider-keys-manifest.json"; }
    std::string manifest_text() const {
        auto t = read_file(manifest_path());
        return t ? *t : std::string("<no manifest>");
    }
    std::vector<AuditLine> seals() const {
        // In chain order: the readers sort newest first, which leaves seals of
        // one millisecond in an order a reversal cannot undo.
        auto text = read_file(vault::hot_file(data.path(), vault::kAuditChain, vault::today_key()));
        return text ? audit::parse_audit_lines(*text) : std::vector<AuditLine>{};
    }

    TempDir data;
    ScriptedSecretStore store;
};

}  // namespace ormalux::testing
