// The key manifest: its file bytes, loading odd files, the identifier rules,
// the lock-free readers, recording a probe and the lock's poisoning.
#include "services/provider_keys/manifest.h"

#include <gtest/gtest.h>

#include "services/provider_keys/key_secrets.h"
#include "support/provider_keys.h"
#include "util/clock.h"

namespace ormalux::services::provider_keys {
namespace {

namespace fs = std::filesystem;
using records::ActiveKeyRef;
using records::KeyManifest;
using records::KeyManifestEntry;
using records::KeyValidationStatus;

class KeyManifestTest : public testing::ProviderKeysTest {
protected:
    // Puts raw text in the manifest's place without going through save_key_manifest, so tests can
    // plant content that saving would not produce. The folder is created first because no load or
    // save may have made it yet.
    void write_manifest(const std::string& text) {
        fs::create_directories(manifest_path().parent_path());
        ASSERT_TRUE(write_file_atomic(manifest_path(), text).ok());
    }
};

TEST_F(KeyManifestTest, FileIsIndentedTwoBlanksWithoutFinalLineFeed) {
    KeyManifest m;
    m.entries.push_back({"p1", "claude", "main", 1700000000000, std::nullopt, KeyValidationStatus::unknown});
    m.active_keys.push_back({"p1", "claude", "main"});
    ASSERT_TRUE(save_key_manifest(data.path(), m).ok());
    // The layout itself is the record's golden; the store writes exactly that.
    EXPECT_EQ(manifest_text(), json::write_indented(m));
    ASSERT_TRUE(save_key_manifest(data.path(), KeyManifest{}).ok());
    // An empty manifest still writes all three fields, with the empty lists as [] on one line.
    EXPECT_EQ(manifest_text(), "{\n  \"schemaVersion\": 1,\n  \"entries\": [],\n  \"activeKeys\": []\n}");
}

TEST_F(KeyManifestTest, MissingAndEmptyFilesAreTheEmptyManifest) {
    auto missing = load_key_manifest(data.path());
    ASSERT_TRUE(missing.ok()) << missing.error();
    EXPECT_EQ(*missing, KeyManifest{});
    // Loading creates the vault folder as a side effect but does not create the manifest itself.
    EXPECT_TRUE(fs::is_directory(data.path() / "vault"));
    EXPECT_FALSE(fs::exists(manifest_path()));

    // A file of zero bytes counts as empty, not as broken JSON. A single blank is already a parse
    // error, as the first row of OddDocuments shows.
    write_manifest("");
    EXPECT_EQ(*load_key_manifest(data.path()), KeyManifest{});
}

TEST_F(KeyManifestTest, OddDocuments) {
    // The closing brace is left off so that rows can add a field before closing the object. The
    // last eleven characters are "reachable" with its quotes; one row cuts them off to put an
    // unknown status in their place.
    const std::string entry =
        R"({"profileId":"p","providerId":"kimi","keyName":"k","createdAtMs":5,"lastValidationStatus":"reachable")";
    struct Case {
        std::string text;
        std::string error_prefix;  // empty: loads
    } cases[] = {
        {" ", "manifest_parse_failed:"},
        {"{} x", "manifest_parse_failed:"},
        {"{\"entries\":[" + entry + "}]}", ""},
        {"{\"entries\":[" + entry + ",\"lastValidatedAtMs\":null}]}", ""},
        {R"({"entries":[{"profileId":"p","providerId":"kimi","keyName":"k","lastValidationStatus":"unknown"}]})",
         "manifest_parse_failed:missing field `createdAtMs`"},
        {"{\"entries\":[" + entry.substr(0, entry.size() - 11) + "\"valid\"}]}",
         "manifest_parse_failed:unknown variant `valid`, expected one of `unknown`, `reachable`, `auth_failed`, "
         "`unreachable`"},
        {R"({"schemaVersion":1,"schemaVersion":1})", "manifest_parse_failed:duplicate field `schemaVersion`"},
        {"ab\xff", "manifest_read_failed:"},
    };
    for (const auto& c : cases) {
        write_manifest(c.text);
        auto loaded = load_key_manifest(data.path());
        if (c.error_prefix.empty()) {
            ASSERT_TRUE(loaded.ok()) << c.text << ": " << loaded.error();
            // The rows that load carry no schemaVersion, so the 1 seen here is the default for a
            // missing field.
            EXPECT_EQ(loaded->schema_version, 1u);
            // One loading row leaves lastValidatedAtMs out and the other sets it to null; both
            // must give no value.
            EXPECT_EQ(loaded->entries.at(0).last_validated_at_ms, std::nullopt);
        } else {
            ASSERT_FALSE(loaded.ok()) << c.text;
            EXPECT_EQ(loaded.error().rfind(c.error_prefix, 0), 0u) << loaded.error();
        }
    }
}

TEST_F(KeyManifestTest, SchemaVersionIsKeptAndUnknownKeysAreDropped) {
    write_manifest(R"({"schemaVersion":7,"note":"x","entries":[{"profileId":"p","providerId":"kimi","keyName":"k",)"
                   R"("createdAtMs":5,"lastValidatedAtMs":9,"lastValidationStatus":"auth_failed","note":1}]})");
    auto m = load_key_manifest(data.path());
    ASSERT_TRUE(m.ok()) << m.error();
    ASSERT_TRUE(save_key_manifest(data.path(), *m).ok());
    std::string text = manifest_text();
    // The version read from the file is written back as it was, not replaced by 1.
    EXPECT_NE(text.find("\"schemaVersion\": 7"), std::string::npos);
    EXPECT_NE(text.find("\"lastValidatedAtMs\": 9"), std::string::npos);
    // The planted text has a note at the top level and another inside the entry. Neither survives
    // a load and save.
    EXPECT_EQ(text.find("note"), std::string::npos);
}

TEST_F(KeyManifestTest, AChangeSetsAnUnparseableFileAsideOnce) {
    write_manifest("{ not json");
    // Loading for a change reports the parse error and also moves the file away, so the change
    // that found it fails but the next one can start afresh.
    auto first = load_key_manifest_for_change(data.path());
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().rfind("manifest_parse_failed:", 0), 0u);
    EXPECT_FALSE(fs::exists(manifest_path()));
    int aside = 0;
    for (const auto& f : fs::directory_iterator(data.path() / "vault"))
        if (f.path().filename().string().rfind("provider-keys-manifest.json.corrupt-", 0) == 0) {
            ++aside;
            // The file is set aside with its content unchanged, so what it held can still be
            // recovered by hand.
            EXPECT_EQ(*read_file(f.path()), "{ not json");
        }
    EXPECT_EQ(aside, 1);
    // The broken file is out of the way, so this load sees no manifest and returns the empty one.
    EXPECT_EQ(*load_key_manifest_for_change(data.path()), KeyManifest{});

    // A plain read reports it and leaves it where it is.
    write_manifest("{ not json");
    // Readers must not move the file: only a load that precedes a change may do that.
    EXPECT_FALSE(load_key_manifest(data.path()).ok());
    EXPECT_EQ(manifest_text(), "{ not json");
}

TEST_F(KeyManifestTest, SaveFailuresNameTheirStep) {
    // Writing beside the target still works here, so the failure comes at the step that puts the
    // new file in place.
    fs::create_directories(manifest_path());  // a folder where the file belongs: the rename fails
    auto saved = save_key_manifest(data.path(), KeyManifest{});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().rfind("manifest_rename_failed:", 0), 0u) << saved.error();

    testing::TempDir other;
    // A plain file named vault keeps the folder from being created, so saving stops before it gets
    // to the manifest.
    ASSERT_TRUE(write_file_atomic(other / "vault", "a file where the folder belongs").ok());
    auto blocked = save_key_manifest(other.path(), KeyManifest{});
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error().rfind("vault_dir_create_failed:", 0), 0u) << blocked.error();
}

TEST_F(KeyManifestTest, WithoutADataFolderOnlyTheSecretsWork) {
    const std::string no_root = "APPDATA environment variable is not set. Cannot locate vault directory.";
    // An empty path stands for having no data folder. Loading, saving and listing all refuse it
    // with the same text.
    EXPECT_EQ(load_key_manifest({}).error(), no_root);
    EXPECT_EQ(save_key_manifest({}, KeyManifest{}).error(), no_root);
    EXPECT_EQ(list_active_keys({}, "p").error(), no_root);
    // get_provider_key takes no data path and needs no manifest: it finds the secret by the target
    // name alone, even when no entry names it.
    ASSERT_TRUE(store.write(credential_target_name("p", "kimi", "k"), "x", "secret").ok());
    EXPECT_EQ(get_provider_key("p", "kimi", "k")->view(), "secret");
}

// The rules run across all three names, not name by name. In the first row the empty provider wins
// over the colon in the profile before it; in the third the colon wins over the tab in the key.
// The longest valid names have 128 characters for the profile and 64 each for provider and key.
// Only the key name is held to printable ASCII, so the last row may have an accented letter in its
// profile.
TEST(ProviderKeyIdentifiers, FirstFailingRuleWins) {
    struct Case {
        std::string profile, provider, key, error;  // error empty: valid
    } cases[] = {
        {"a:b", "", "k", "identifier_empty"},
        {"p", "c", "a:b", "identifier_contains_colon"},
        {"p:", "c", "k\t", "identifier_contains_colon"},
        {std::string(128, 'p'), std::string(64, 'c'), std::string(64, 'k'), ""},
        {std::string(129, 'p'), "c", "k", "identifier_too_long"},
        {"p", std::string(65, 'c'), "k", "identifier_too_long"},
        {"p", "c", std::string(65, 'k'), "identifier_too_long"},
        {"p", "c", "tab\there", "key_name_unprintable"},
        {"p", "c", "caf\xc3\xa9", "key_name_unprintable"},
        {"p", "c", "\x7f", "key_name_unprintable"},
        {"p\xc3\xa9", "c", " with blanks ~", ""},
    };
    for (const auto& c : cases) {
        auto valid = validate_key_identifiers(c.profile, c.provider, c.key);
        // A valid result is turned into an empty string, so one comparison serves both the valid
        // and the failing rows.
        EXPECT_EQ(valid.ok() ? std::string() : valid.error(), c.error)
            << c.profile << "/" << c.provider << "/" << c.key;
    }
}

TEST_F(KeyManifestTest, ActiveKeysOfOneProfileInManifestOrder) {
    KeyManifest m;
    // The references are deliberately out of alphabetical order and mixed with another profile's,
    // so sorting them or failing to filter them would show.
    m.active_keys = {{"p", "kimi", "b"}, {"q", "kimi", "a"}, {"p", "claude", "a"}, {"p", "kimi", "a"}};
    ASSERT_TRUE(save_key_manifest(data.path(), m).ok());
    auto refs = list_active_keys(data.path(), "p");
    ASSERT_TRUE(refs.ok());
    EXPECT_EQ(*refs, (std::vector<ActiveKeyRef>{{"p", "kimi", "b"}, {"p", "claude", "a"}, {"p", "kimi", "a"}}));
    EXPECT_EQ(list_active_keys(data.path(), "").error(), "identifier_empty");
    // Listing refuses an empty profile but does not apply the length limit: 200 characters simply
    // match nothing.
    EXPECT_TRUE(list_active_keys(data.path(), std::string(200, 'p'))->empty());

    // All three names must match. The same key name under profile q, or under claude, stays, and
    // so does the other kimi key of p.
    remove_active_refs(m, "p", "kimi", "a");
    EXPECT_EQ(m.active_keys, (std::vector<ActiveKeyRef>{{"p", "kimi", "b"}, {"q", "kimi", "a"}, {"p", "claude", "a"}}));
}

TEST_F(KeyManifestTest, RecordingAProbe) {
    // A fixed clock makes the recorded validation time a known number.
    set_clock_for_tests([] { return int64_t{1234567}; });
    KeyManifest m;
    m.entries.push_back({"p", "kimi", "k", 5, std::nullopt, KeyValidationStatus::unknown});
    ASSERT_TRUE(save_key_manifest(data.path(), m).ok());
    std::string before = manifest_text();
    // Recording for a key without an entry is an error and adds nothing; the file must stay the
    // same byte for byte.
    EXPECT_EQ(record_key_validation(data.path(), "p", "kimi", "other", KeyValidationStatus::reachable).error(),
              "entry_not_found");
    EXPECT_EQ(manifest_text(), before);
    // The name "a:b" has no entry either, so this error shows that the identifiers are checked
    // before the entry is looked up.
    EXPECT_EQ(record_key_validation(data.path(), "p", "kimi", "a:b", KeyValidationStatus::reachable).error(),
              "identifier_contains_colon");

    auto updated = record_key_validation(data.path(), "p", "kimi", "k", KeyValidationStatus::auth_failed);
    // Restored before the ASSERT below, which could otherwise leave the test with the fixed clock
    // still in place for later ones.
    set_clock_for_tests(nullptr);
    ASSERT_TRUE(updated.ok()) << updated.error();
    // Only the validation time and status change. The creation time stays 5.
    EXPECT_EQ(*updated, (KeyManifestEntry{"p", "kimi", "k", 5, 1234567, KeyValidationStatus::auth_failed}));
    EXPECT_EQ(load_key_manifest(data.path())->entries, std::vector<KeyManifestEntry>{*updated});
}

TEST(ProviderManifestLock, AThrowingHolderPoisonsItForGood) {
    testing::TempDir data;
    ManifestLock lock;
    EXPECT_EQ(*lock.with(data.path(), []() -> Result<int> { return 1; }), 1);
    // The exception passes through to the caller unchanged, and the lock remembers that its holder
    // did not finish.
    EXPECT_THROW(lock.with(data.path(), []() -> Result<int> { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_TRUE(lock.poisoned());
    bool ran = false;
    // A poisoned lock returns an error without calling the function at all, so no later change
    // builds on a manifest that a failed holder may have left half done.
    auto r = lock.with(data.path(), [&]() -> Result<int> {
        ran = true;
        return 2;
    });
    EXPECT_FALSE(ran);
    EXPECT_EQ(r.error(), "manifest_lock_poisoned");
}

}  // namespace
}  // namespace ormalux::services::provider_keys
