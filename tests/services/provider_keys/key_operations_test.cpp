// The key operations: limits and their order, what each change leaves in the
// manifest and the secret store, pruning, the seals, and the in-core lookup
// of an active key.
#include "services/provider_keys/key_operations.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "services/provider_keys/key_secrets.h"
#include "services/provider_keys/manifest.h"
#include "support/provider_keys.h"
#include "util/clock.h"
#include "util/hash.h"

namespace ormalux::services::provider_keys {
namespace {

namespace fs = std::filesystem;
using records::ActiveKeyRef;
using records::KeyValidationStatus;

// The helpers call the real operations on the fixture's data folder and give back their results
// unchecked, except list(), so a test can use them for refusals as well. What a change did is then
// seen in three places that must agree: the manifest, the secret store and the seals.
class KeyCommandsTest : public testing::ProviderKeysTest {
protected:
    // The secret has a default because most tests care about names and entries, not about the
    // value stored.
    Result<records::KeyManifestEntry> set(const std::string& profile, const std::string& provider,
                                          const std::string& key, const std::string& secret = "sk-1") {
        return provider_key_set(data.path(), {profile, provider, key, secret});
    }
    // Both no key and an empty key clear the active one, but they are sealed differently, so the
    // optional is passed on as it is.
    Result<std::optional<ActiveKeyRef>> activate(const std::string& profile, const std::string& provider,
                                                 std::optional<std::string> key) {
        return provider_key_active_set(data.path(), {profile, provider, std::move(key)});
    }
    Status<> remove(const std::string& profile, const std::string& provider, const std::string& key) {
        return provider_key_remove(data.path(), {profile, provider, key});
    }
    // A failed listing marks the test as failed and gives an empty status, so callers can go on
    // without reading the value of an error.
    records::ProviderKeyListStatus list(const std::string& profile) {
        auto l = provider_key_list_status(data.path(), {profile});
        EXPECT_TRUE(l.ok()) << l.error();
        return l ? *l : records::ProviderKeyListStatus{};
    }
    // Names keep the order of the listing, so comparisons against this also check where an entry
    // was put.
    std::vector<std::string> key_names(const std::string& profile) {
        std::vector<std::string> names;
        for (const auto& e : list(profile).entries) names.push_back(e.provider_id + "/" + e.key_name);
        return names;
    }
    // The qualified call runs MemorySecretStore's own read even where the store's type overrides
    // it, so the check looks at what is held and not at what the store is set up to answer.
    bool has_secret(const std::string& p, const std::string& c, const std::string& k) {
        return store.MemorySecretStore::read(credential_target_name(p, c, k)).ok();
    }
    std::vector<std::string> seal_types() {
        std::vector<std::string> out;
        for (const auto& l : seals()) out.push_back(l.event_type);
        return out;
    }
};

// The window and ormalux-invoke may change one data folder's keys at once:
// every answered key is stored, and the per-provider cap holds across both.
TEST_F(KeyCommandsTest, TwoProcessesAddingKeysLoseNone) {
    // The pipe is a starting gate: both children block on a one-byte read until the parent writes
    // two bytes, so that their changes overlap as much as possible.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    // Each child tries six keys for the shared provider claude, under names the other does not
    // use, and six for a provider of its own. Name clashes thus cannot explain a refusal; only the
    // cap of four can.
    for (const std::string own : {"kimi", "deepseek"}) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            char c;
            (void)!::read(go[0], &c, 1);
            // Two counts travel in one exit status: shared successes add 1 and own ones add 16.
            // With at most six of each the sum is at most 102, which fits the 8 bits of an exit
            // status. A child with 3 shared and 4 own exits with 67, and the parent gets back 67 %
            // 16 = 3 and 67 / 16 = 4. The child leaves by _exit, so it does not tear down the
            // fixture or run the parent's exit handlers.
            int answered = 0;
            for (int i = 0; i < 6; ++i) {
                answered += set("p1", "claude", own + std::to_string(i)).ok() ? 1 : 0;
                answered += set("p1", own, "k" + std::to_string(i)).ok() ? 16 : 0;
            }
            ::_exit(answered);
        }
        children.push_back(pid);
    }
    ASSERT_EQ(::write(go[1], "gg", 2), 2);
    int shared_answered = 0, own_answered = 0;
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        shared_answered += WEXITSTATUS(status) % 16;
        own_answered += WEXITSTATUS(status) / 16;
    }
    ::close(go[0]);
    ::close(go[1]);
    // The two children share claude's four places, so their successes add up to 4 however they
    // interleave. Their own providers do not compete, which gives 4 + 4 = 8.
    EXPECT_EQ(shared_answered, 4);
    EXPECT_EQ(own_answered, 8);
    // The stored entries are counted apart from the answers: fewer would mean that one process
    // overwrote the other's save, more that a refused key was kept.
    size_t shared_stored = 0, own_stored = 0;
    for (const auto& e : list("p1").entries) ++(e.provider_id == "claude" ? shared_stored : own_stored);
    EXPECT_EQ(shared_stored, 4u);
    EXPECT_EQ(own_stored, 8u);
}

TEST_F(KeyCommandsTest, FourKeysPerProfileAndProvider) {
    for (std::string k : {"a", "b", "c", "d"}) ASSERT_TRUE(set("p1", "claude", k).ok()) << k;
    EXPECT_EQ(set("p1", "claude", "e").error(), "max_keys_reached");
    // Here b is both a duplicate and one too many, so the answer shows which check wins.
    EXPECT_EQ(set("p1", "claude", "b").error(), "duplicate_key_name");  // the name is checked first
    EXPECT_TRUE(set("p1", "kimi", "e").ok());
    EXPECT_TRUE(set("p2", "claude", "e").ok());
    EXPECT_TRUE(set("p2", "claude", "E").ok());  // names compare byte for byte
    EXPECT_EQ(key_names("p1"), (std::vector<std::string>{"claude/a", "claude/b", "claude/c", "claude/d", "kimi/e"}));
    // The refused e must leave no secret behind. Seven remain: four for claude and one for kimi in
    // p1, and two for claude in p2.
    EXPECT_FALSE(has_secret("p1", "claude", "e"));
    EXPECT_EQ(store.size(), 7u);
}

// The first row breaks two rules at once, an empty key name and an empty secret, and the name is
// the one reported. The row with 3000 characters is refused before the manifest exists, so length
// is checked ahead of saving the entry.
TEST_F(KeyCommandsTest, SetChecksInOrderAndStoresNothingOnRefusal) {
    struct Case {
        records::ProviderKeySetRequest request;
        std::string error;
    } cases[] = {
        {{"p", "claude", "", ""}, "identifier_empty"},
        {{"p", "claude", "main", ""}, "key_value_empty"},
        {{"p", "claude", "a:b", "s"}, "identifier_contains_colon"},
        {{"p", "claude", "main", std::string(3000, 's')}, "secret_set_failed:secret_too_long"},
    };
    for (const auto& c : cases) EXPECT_EQ(provider_key_set(data.path(), c.request).error(), c.error);
    EXPECT_EQ(store.size(), 0u);
    EXPECT_FALSE(fs::exists(manifest_path()));
    EXPECT_TRUE(seals().empty());

    // From here the store itself fails. The listing still works, since it needs the manifest
    // alone, and it shows no entry for the refused key.
    store.fail_with("Secret Service unavailable");
    EXPECT_EQ(set("p", "claude", "main").error(), "secret_set_failed:SecretStore:Secret Service unavailable");
    EXPECT_TRUE(list("p").entries.empty());
    EXPECT_TRUE(seals().empty());
}

TEST_F(KeyCommandsTest, ANewEntryIsUnvalidatedAndAppended) {
    // The fixed clock makes the creation time in the new entry comparable, in milliseconds. It is
    // put back before the result is checked, so that a failed check does not leave later tests
    // with a stopped clock.
    set_clock_for_tests([] { return int64_t{1700000000123}; });
    ASSERT_TRUE(set("p1", "kimi", "old").ok());
    auto added = set("p1", "claude", "main", "   ");  // blanks are a secret too
    set_clock_for_tests(nullptr);
    ASSERT_TRUE(added.ok()) << added.error();
    EXPECT_EQ(*added, (records::KeyManifestEntry{"p1", "claude", "main", 1700000000123, std::nullopt,
                                                 KeyValidationStatus::unknown}));
    // The new entry comes last although claude sorts before kimi: entries keep the order they were
    // added in.
    EXPECT_EQ(list("p1").entries.back(), *added);
    EXPECT_EQ(get_provider_key("p1", "claude", "main")->view(), "   ");
}

// The payload is profile, provider and key joined by colons and then hashed, so the test rebuilds
// each text and hashes it again. Clearing with no key puts "(cleared)" in the key's place, while
// clearing with an empty key leaves nothing after the last colon, so the two give different
// hashes.
TEST_F(KeyCommandsTest, SealsHashTheIdentifiers) {
    ASSERT_TRUE(set("p1", "claude", "main").ok());
    ASSERT_TRUE(activate("p1", "claude", "main").ok());
    ASSERT_TRUE(activate("p1", "claude", std::nullopt).ok());
    ASSERT_TRUE(activate("p1", "claude", "").ok());
    ASSERT_TRUE(remove("p1", "claude", "main").ok());
    auto lines = seals();
    // Stops the test here on a wrong count, because the loop below uses the same index for the
    // expected rows.
    ASSERT_EQ(lines.size(), 5u);
    struct Expect {
        std::string type, payload, risk;
    } expected[] = {
        {"audit.provider.key_added", "p1:claude:main", "medium"},
        {"audit.provider.active_key_set", "p1:claude:main", "low"},
        {"audit.provider.active_key_set", "p1:claude:(cleared)", "low"},
        {"audit.provider.active_key_set", "p1:claude:", "low"},
        {"audit.provider.key_removed", "p1:claude:main", "medium"},
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].event_type, expected[i].type);
        EXPECT_EQ(lines[i].payload_hash, sha256_hex(expected[i].payload)) << expected[i].payload;
        // The provider id is also hashed by itself, apart from the joined payload.
        EXPECT_EQ(lines[i].route_model_hash, sha256_hex("claude"));
        EXPECT_EQ(lines[i].risk_tier, expected[i].risk);
        EXPECT_TRUE(lines[i].approved);
    }
}

TEST_F(KeyCommandsTest, ASetWhoseSecretIsRefusedTakesItsEntryBack) {
    ASSERT_TRUE(set("p1", "claude", "first").ok());
    // The entry is saved by then; the keyring turns the secret down.
    store.on_write = [this] { store.fail_with("Secret Service unavailable"); };
    auto r = set("p1", "claude", "main");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "secret_set_failed:SecretStore:Secret Service unavailable");
    // The entry for main has been taken back out while the older one stays, and no seal was
    // written for the failed addition.
    EXPECT_EQ(key_names("p1"), std::vector<std::string>{"claude/first"});
    EXPECT_EQ(seal_types(), std::vector<std::string>{"audit.provider.key_added"});
}

TEST_F(KeyCommandsTest, RemovingKeys) {
    ASSERT_TRUE(set("p1", "claude", "a").ok());
    ASSERT_TRUE(set("p1", "claude", "b").ok());
    ASSERT_TRUE(activate("p1", "claude", "a").ok());
    // Removing the active key must also drop the active reference, or it would point to an entry
    // that no longer exists.
    ASSERT_TRUE(remove("p1", "claude", "a").ok());
    EXPECT_TRUE(list("p1").active_keys.empty());
    EXPECT_FALSE(has_secret("p1", "claude", "a"));

    // Already gone from the keyring: still removed cleanly.
    ASSERT_TRUE(store.MemorySecretStore::remove(credential_target_name("p1", "claude", "b")).ok());
    EXPECT_TRUE(remove("p1", "claude", "b").ok());
    EXPECT_TRUE(list("p1").entries.empty());

    // No entry: the keyring is not touched even when it holds that target.
    ASSERT_TRUE(store.write(credential_target_name("p1", "claude", "ghost"), "x", "s").ok());
    // The missing entry is noticed before the secret store is used; the secret planted under that
    // name is still there afterwards.
    EXPECT_EQ(remove("p1", "claude", "ghost").error(), "entry_not_found");
    EXPECT_TRUE(has_secret("p1", "claude", "ghost"));
}

// The secret is deleted while its entry still stands, so a process killed
// in between leaves an entry the list shows, never a secret nobody can see;
// a refused delete leaves both, to be tried again.
TEST_F(KeyCommandsTest, TheSecretGoesBeforeItsEntryAndARefusedDeleteChangesNothing) {
    ASSERT_TRUE(set("p1", "claude", "a").ok());
    ASSERT_TRUE(set("p1", "claude", "b").ok());
    ASSERT_TRUE(activate("p1", "claude", "a").ok());
    std::vector<std::string> listed_at_delete;
    // The hook lists the manifest from inside the removal, at the moment of the delete. Seeing
    // both entries proves the order. It also means that a listing must not wait for a running
    // removal to end, or this test would hang.
    store.on_remove = [&] { listed_at_delete = key_names("p1"); };
    ASSERT_TRUE(remove("p1", "claude", "b").ok());
    EXPECT_EQ(listed_at_delete, (std::vector<std::string>{"claude/a", "claude/b"}));
    EXPECT_EQ(key_names("p1"), std::vector<std::string>{"claude/a"});
    EXPECT_FALSE(has_secret("p1", "claude", "b"));
    EXPECT_EQ(seal_types().back(), "audit.provider.key_removed");

    // Counted before the refusal so that the last check can tell that a failed removal is not
    // sealed.
    const size_t seals_before = seal_types().size();
    store.refuse_removal();
    EXPECT_EQ(remove("p1", "claude", "a").error(), "secret_delete_failed:SecretClear:delete refused");
    EXPECT_EQ(key_names("p1"), std::vector<std::string>{"claude/a"});
    EXPECT_EQ(list("p1").active_keys.size(), 1u);
    EXPECT_TRUE(has_secret("p1", "claude", "a"));
    EXPECT_EQ(seal_types().size(), seals_before);
}

TEST_F(KeyCommandsTest, OneActiveKeyPerProviderAtTheEnd) {
    ASSERT_TRUE(set("p1", "claude", "a").ok());
    ASSERT_TRUE(set("p1", "claude", "b").ok());
    ASSERT_TRUE(set("p1", "kimi", "k").ok());
    ASSERT_TRUE(activate("p1", "claude", "a").ok());
    ASSERT_TRUE(activate("p1", "kimi", "k").ok());
    auto set_b = activate("p1", "claude", "b");
    ASSERT_TRUE(set_b.ok());
    EXPECT_EQ(*set_b, (ActiveKeyRef{"p1", "claude", "b"}));
    // Activating b takes the old claude reference out and appends the new one, so the order goes
    // from claude/a, kimi/k to kimi/k, claude/b.
    EXPECT_EQ(list("p1").active_keys, (std::vector<ActiveKeyRef>{{"p1", "kimi", "k"}, {"p1", "claude", "b"}}));

    // The entry is looked up before anything is replaced, so a wrong name leaves b active.
    EXPECT_EQ(activate("p1", "claude", "nope").error(), "entry_not_found");
    EXPECT_EQ(list("p1").active_keys.back(), (ActiveKeyRef{"p1", "claude", "b"}));
}

TEST_F(KeyCommandsTest, ClearingWritesOnlyWhenSomethingWasActive) {
    // There is no manifest yet, so nothing is active and no file is written, but the request is
    // sealed all the same. The colon in the profile passes here and is refused below as soon as a
    // key is to be set.
    ASSERT_TRUE(activate("p:x", "claude", std::nullopt).ok());  // no identifier rule but emptiness
    EXPECT_FALSE(fs::exists(manifest_path()));
    EXPECT_EQ(seal_types(), std::vector<std::string>{"audit.provider.active_key_set"});
    EXPECT_EQ(activate("p:x", "claude", "k").error(), "identifier_contains_colon");
    // Clearing still needs a provider: an empty one is refused before the active keys are looked
    // at.
    EXPECT_EQ(activate("p", "", std::nullopt).error(), "identifier_empty");

    ASSERT_TRUE(set("p", "claude", "k").ok());
    ASSERT_TRUE(activate("p", "claude", "k").ok());
    // An empty key clears just like no key, and the answer is none, not a reference with an empty
    // name.
    auto cleared = activate("p", "claude", "");
    ASSERT_TRUE(cleared.ok());
    EXPECT_EQ(*cleared, std::nullopt);
    EXPECT_TRUE(list("p").active_keys.empty());
}

TEST_F(KeyCommandsTest, ListingWithoutAManifestOrKeys) {
    // A missing manifest lists as an empty status and is not an error; an empty profile id is
    // still refused.
    EXPECT_EQ(list("p"), records::ProviderKeyListStatus{});
    EXPECT_EQ(provider_key_list_status(data.path(), {""}).error(), "identifier_empty");
}

// What the page marks as a key without its secret: only a secret the keyring
// positively lacks, never one it cannot read now; nothing is changed.
TEST_F(KeyCommandsTest, MissingSecretsAreOnlyThoseTheKeyringLacks) {
    ASSERT_TRUE(set("p1", "claude", "old").ok());
    ASSERT_TRUE(set("p1", "kimi", "live").ok());
    ASSERT_TRUE(set("p1", "kimi", "gone").ok());
    ASSERT_TRUE(set("p1", "deepseek", "locked").ok());
    ASSERT_TRUE(set("p2", "kimi", "gone").ok());  // the same names in another profile keep their secret
    for (auto [c, k] : {std::pair{"claude", "old"}, std::pair{"kimi", "gone"}})
        ASSERT_TRUE(store.MemorySecretStore::remove(credential_target_name("p1", c, k)).ok());
    // Reading this secret now gives an error other than "not found", which says nothing about
    // whether the secret exists, so the key must not be reported.
    store.refuse_read(credential_target_name("p1", "deepseek", "locked"));
    std::string before = manifest_text();
    size_t seals_before = seals().size();

    ::testing::internal::CaptureStderr();
    auto missing = provider_key_missing_secrets(data.path(), {"p1"});
    // Unlike pruning, this lookup says nothing on stderr about the entry it could not read.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(missing.ok()) << missing.error();
    EXPECT_EQ(*missing, (std::vector<std::string>{"claude/old", "kimi/gone"}));
    EXPECT_EQ(*provider_key_missing_secrets(data.path(), {"p2"}), std::vector<std::string>{});
    // A profile without entries has nothing missing, so it gets an empty list and not an error.
    EXPECT_EQ(*provider_key_missing_secrets(data.path(), {"nobody"}), std::vector<std::string>{});
    EXPECT_EQ(manifest_text(), before);
    EXPECT_EQ(seals().size(), seals_before);
    // Five secrets were stored and two were removed by the test itself, so three must be left: the
    // lookup neither adds nor deletes.
    EXPECT_EQ(store.size(), 3u);

    // A keyring that is down knows nothing to be missing.
    store.fail_with("Secret Service unavailable");
    // Even old and gone, reported a moment ago, are left out now, because a failing store cannot
    // confirm that they are absent.
    EXPECT_EQ(*provider_key_missing_secrets(data.path(), {"p1"}), std::vector<std::string>{});
    EXPECT_EQ(provider_key_missing_secrets(data.path(), {""}).error(), "identifier_empty");
}

TEST_F(KeyCommandsTest, PruneDropsOnlyWhatTheKeyringPositivelyLacks) {
    ASSERT_TRUE(set("p1", "claude", "main").ok());
    ASSERT_TRUE(set("p1", "kimi", "live").ok());
    ASSERT_TRUE(set("p1", "kimi", "backup").ok());
    ASSERT_TRUE(set("p1", "deepseek", "locked").ok());
    ASSERT_TRUE(set("p2", "claude", "main").ok());
    ASSERT_TRUE(activate("p1", "claude", "main").ok());
    for (auto [c, k] : {std::pair{"claude", "main"}, std::pair{"kimi", "backup"}})
        ASSERT_TRUE(store.MemorySecretStore::remove(credential_target_name("p1", c, k)).ok());
    // An entry whose secret exists but cannot be read; dropping it would lose a key that works
    // again once the store is unlocked.
    store.refuse_read(credential_target_name("p1", "deepseek", "locked"));
    size_t seals_before = seals().size();

    ::testing::internal::CaptureStderr();
    auto report = provider_key_prune_orphans(data.path(), {"p1"});
    std::string stderr_text = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(report.ok()) << report.error();
    // Four entries of p1 were checked, two dropped and two kept: live, whose secret was read, and
    // locked, whose state is unknown. The entry in p2 is not counted.
    EXPECT_EQ(*report, (records::PruneReport{4, {"claude/main", "kimi/backup"}, 2}));
    EXPECT_EQ(stderr_text,
              "[prune] keeping entry deepseek/locked -- vault probe returned non-NotFound error: "
              "secret_read_failed:SecretLookup:secret is locked\n"
              "[prune] profile=p1 checked=4 pruned=2 kept=2\n");
    EXPECT_EQ(key_names("p1"), (std::vector<std::string>{"kimi/live", "deepseek/locked"}));
    // The active reference to claude/main went with its entry.
    EXPECT_TRUE(list("p1").active_keys.empty());
    EXPECT_EQ(key_names("p2"), std::vector<std::string>{"claude/main"});
    auto lines = seals();
    // One seal covers the whole run, with the dropped names joined by commas in its payload,
    // rather than one seal for each entry.
    ASSERT_EQ(lines.size(), seals_before + 1);
    EXPECT_EQ(lines.back().event_type, "audit.provider.manifest_pruned");
    EXPECT_EQ(lines.back().payload_hash, sha256_hex("p1:claude/main,kimi/backup"));
    EXPECT_EQ(lines.back().risk_tier, "low");
}

TEST_F(KeyCommandsTest, PruneWithNothingToDropWritesAndSealsNothing) {
    ASSERT_TRUE(set("p1", "claude", "main").ok());
    std::string before = manifest_text();
    // The time is compared as well as the text, since a save of the same bytes would leave the
    // text equal but the time changed.
    auto mtime = fs::last_write_time(manifest_path());
    size_t seals_before = seals().size();
    ::testing::internal::CaptureStderr();
    auto report = provider_key_prune_orphans(data.path(), {"p1"});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(*report, (records::PruneReport{1, {}, 1}));
    EXPECT_EQ(manifest_text(), before);
    EXPECT_EQ(fs::last_write_time(manifest_path()), mtime);
    EXPECT_EQ(seals().size(), seals_before);
    EXPECT_EQ(prune_orphan_entries(data.path(), "").error(), "identifier_empty");

    // A keyring that is down keeps every entry.
    store.fail_with("Secret Service unavailable");
    ::testing::internal::CaptureStderr();
    // The failing store answers no clear "not found", so the entry counts as checked and kept.
    // What the run prints is captured to keep it out of the test's output and is not compared.
    EXPECT_EQ(*provider_key_prune_orphans(data.path(), {"p1"}), (records::PruneReport{1, {}, 1}));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(key_names("p1"), std::vector<std::string>{"claude/main"});
}

TEST_F(KeyCommandsTest, ActiveSecretForTheCoresClients) {
    using Step = ActiveSecretError::Step;
    ASSERT_TRUE(set("p1", "claude", "main", "sk-main").ok());
    ASSERT_TRUE(set("p1", "claude", "spare", "sk-spare").ok());
    // An inactive key is never picked in place of a missing choice, even though two are stored. An
    // empty provider simply matches no active key, but an empty profile already fails at the
    // listing step, which the step value tells apart.
    EXPECT_EQ(get_active_secret(data.path(), "p1", "claude").error().step, Step::NoActiveKey);
    EXPECT_EQ(get_active_secret(data.path(), "p1", "claude").error().text, "no_active_key_for_provider");
    EXPECT_EQ(get_active_secret(data.path(), "p1", "").error().text, "no_active_key_for_provider");
    EXPECT_EQ(get_active_secret(data.path(), "", "claude").error().step, Step::ListActiveKeys);

    // The second key is made active, so an answer that just took the provider's first key would be
    // noticed.
    ASSERT_TRUE(activate("p1", "claude", "spare").ok());
    auto active = get_active_secret(data.path(), "p1", "claude");
    ASSERT_TRUE(active.ok()) << active.error().text;
    EXPECT_EQ(active->provider_id, "claude");
    EXPECT_EQ(active->key_name, "spare");
    EXPECT_EQ(active->secret.view(), "sk-spare");

    // The entry and its active reference stay while the secret goes, so the lookup gets through
    // the listing and fails at the last step, with the store's own text behind the code.
    ASSERT_TRUE(store.MemorySecretStore::remove(credential_target_name("p1", "claude", "spare")).ok());
    auto gone = get_active_secret(data.path(), "p1", "claude");
    EXPECT_EQ(gone.error().step, Step::GetProviderKey);
    EXPECT_EQ(gone.error().text, "secret_get_failed:No matching entry found in secure storage");
}

TEST_F(KeyCommandsTest, ACorruptManifestIsSetAsideByTheFirstChange) {
    fs::create_directories(manifest_path().parent_path());
    ASSERT_TRUE(write_file_atomic(manifest_path(), "{\"entries\":[{]}").ok());
    EXPECT_EQ(provider_key_list_status(data.path(), {"p"}).error().rfind("manifest_parse_failed:", 0), 0u);
    // The first change answers the same parse error as the listing but also moves the broken file
    // out of the way; if it stayed, the second set would fail as well. No secret is stored by the
    // failed one.
    EXPECT_EQ(set("p", "claude", "main").error().rfind("manifest_parse_failed:", 0), 0u);
    EXPECT_EQ(store.size(), 0u);
    ASSERT_TRUE(set("p", "claude", "main").ok());
    EXPECT_EQ(key_names("p"), std::vector<std::string>{"claude/main"});
}

}  // namespace
}  // namespace ormalux::services::provider_keys
