// The provider secrets: target names, the write checks, reads of odd blobs,
// and the error texts the commands build from a store failure.
#include "services/provider_keys/key_secrets.h"

#include <gtest/gtest.h>

#include "support/provider_keys.h"

namespace ormalux::services::provider_keys {
namespace {

using Kind = SecretStoreError::Kind;

TEST(ProviderSecretTarget, HashesTheThreeNamesWithZeroBytesBetween) {
    // sha256 of "p1\0claude\0main", computed with python3's hashlib.
    EXPECT_EQ(credential_target_name("p1", "claude", "main"),
              "ormalux/providers/v1/7177794364ddc7479d69a57c3ef644d2f7a5599cff13a8952c141bc652790860");
    // Joined without a separator, both triples would read "abcd" and share one target. The zero
    // bytes keep the name boundaries in the hash.
    EXPECT_NE(credential_target_name("a", "bc", "d"), credential_target_name("ab", "c", "d"));
    EXPECT_NE(credential_target_name("p1", "claude", "Main"), credential_target_name("p1", "claude", "main"));
}

// Rows that break two rules fix the order. The first has an empty target and an empty secret and
// must report the target; the third has a target and a secret that are both too long and must
// again report the target.
TEST(ProviderSecretBackend, WriteChecksComeBeforeTheStoreInTheirOrder) {
    struct Case {
        std::string target, secret, detail;
    } cases[] = {
        {"", "", "empty_identifier"},
        {"t", "", "empty_secret"},
        {std::string(32768, 't'), std::string(3000, 's'), "target_too_long"},
        {"t", std::string(2561, 's'), "secret_too_long"},
        {"t",
         [] {
             std::string s;
             // The limit counts bytes, not characters: 1,000 characters would fit under 2,560, but
             // their 3,000 bytes do not.
             for (int i = 0; i < 1000; ++i) s += "\xe2\x82\xac";  // 3,000 bytes in 1,000 characters
             return s;
         }(),
         "secret_too_long"},
    };
    for (const auto& c : cases) {
        // A new store for each row, so a size of zero afterwards shows that this refused write
        // never reached it.
        testing::ScriptedSecretStore store;
        auto written = SecretBackend(store).write(c.target, c.secret);
        ASSERT_FALSE(written.ok()) << c.detail;
        EXPECT_EQ(written.error(), (SecretStoreError{Kind::InvalidInput, c.detail}));
        EXPECT_EQ(store.size(), 0u) << c.detail;
    }
    EXPECT_EQ(secret_set_error_text({Kind::InvalidInput, "secret_too_long"}), "secret_set_failed:secret_too_long");
}

TEST(ProviderSecretBackend, LimitsAreInclusive) {
    testing::ScriptedSecretStore store;
    SecretBackend backend(store);
    // The largest accepted sizes are 32,767 for the target and 2,560 for the secret; the test
    // above refuses 32,768 and 2,561.
    EXPECT_TRUE(backend.write(std::string(32767, 't'), "s").ok());
    EXPECT_TRUE(backend.write("t", std::string(2560, 's')).ok());
    EXPECT_EQ(backend.read("t")->view(), std::string(2560, 's'));
}

TEST(ProviderSecretBackend, ReadWriteDeleteRoundTrip) {
    testing::ScriptedSecretStore store;
    SecretBackend backend(store);
    EXPECT_EQ(backend.read("t").error(), (SecretStoreError{Kind::NotFound, ""}));
    ASSERT_TRUE(backend.write("t", "first").ok());
    // Writing to a target that already has a secret replaces it without an error, as the next read
    // shows.
    ASSERT_TRUE(backend.write("t", "second").ok());
    EXPECT_EQ(backend.read("t")->view(), "second");
    EXPECT_TRUE(backend.remove("t").ok());
    // The first removal took the secret, so the second finds nothing. The backend reports that as
    // NotFound and not as a success.
    EXPECT_EQ(backend.remove("t").error().kind, Kind::NotFound);
    EXPECT_EQ(backend.read("").error(), (SecretStoreError{Kind::InvalidInput, "empty_identifier"}));
    EXPECT_EQ(backend.remove("").error(), (SecretStoreError{Kind::InvalidInput, "empty_identifier"}));
}

TEST(ProviderSecretBackend, OddBlobsAndStoreFailures) {
    testing::ScriptedSecretStore store;
    SecretBackend backend(store);
    // Planted behind the backend's back, as another program could.
    ASSERT_TRUE(store.write("empty", "x", "").ok());
    // The byte e9 opens a three-byte UTF-8 sequence, but the z after it is no continuation byte.
    // One byte is therefore invalid, at index 2 after "ab", which is what the error detail says.
    ASSERT_TRUE(store.write("latin1", "x", "ab\xe9z").ok());
    // An empty secret is refused on write but accepted on read, so a blob planted by someone else
    // comes back as an empty text.
    EXPECT_EQ(backend.read("empty")->view(), "");
    auto bad = backend.read("latin1");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind, Kind::ReadFailed);
    EXPECT_EQ(bad.error().detail, "blob_not_utf8:invalid utf-8 sequence of 1 bytes from index 2");

    store.refuse_read("locked");
    EXPECT_EQ(backend.read("locked").error(), (SecretStoreError{Kind::ReadFailed, "SecretLookup:secret is locked"}));
    // From here on the store fails with this text. The error kind follows the operation that was
    // tried, and the detail names the step before the store's own message.
    store.fail_with("bus down");
    EXPECT_EQ(backend.write("t", "s").error(), (SecretStoreError{Kind::WriteFailed, "SecretStore:bus down"}));
    EXPECT_EQ(backend.remove("t").error(), (SecretStoreError{Kind::DeleteFailed, "SecretClear:bus down"}));
}

// One error has three texts: a neutral one, one for a failed get and one for a failed set. A kind
// that does not belong to the command is marked as such, so a write failure during a get reads
// "write_during_get:w", while BackendError reads the same in all three.
TEST(ProviderSecretErrors, TextsOfEveryCase) {
    struct Case {
        SecretStoreError error;
        std::string display, get, set;
    } cases[] = {
        {{Kind::NotFound, ""},
         "secret_not_found",
         "secret_get_failed:No matching entry found in secure storage",
         "secret_set_failed:unexpected_notfound_on_set"},
        {{Kind::WriteFailed, "w"},
         "secret_write_failed:w",
         "secret_get_failed:write_during_get:w",
         "secret_set_failed:w"},
        {{Kind::ReadFailed, "r"}, "secret_read_failed:r", "secret_get_failed:r", "secret_set_failed:read_during_set:r"},
        {{Kind::DeleteFailed, "d"},
         "secret_delete_failed:d",
         "secret_get_failed:delete_during_get:d",
         "secret_set_failed:delete_during_set:d"},
        {{Kind::BackendError, "b"}, "secret_backend_error:b", "secret_backend_error:b", "secret_backend_error:b"},
        {{Kind::InvalidInput, "i"}, "secret_invalid_input:i", "secret_get_failed:i", "secret_set_failed:i"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(display_text(c.error), c.display);
        EXPECT_EQ(secret_get_error_text(c.error), c.get);
        EXPECT_EQ(secret_set_error_text(c.error), c.set);
    }
}

TEST(ProviderSecretText, WipesWhatItTakes) {
    std::string source = "sk-live-0123456789abcdef";
    SecretText secret = SecretText::take(source);
    // take must leave the caller's string empty, so that the key does not live on in a second
    // place.
    EXPECT_TRUE(source.empty());
    EXPECT_EQ(secret.view(), "sk-live-0123456789abcdef");
    SecretText moved = std::move(secret);
    EXPECT_EQ(moved.view(), "sk-live-0123456789abcdef");
    moved.clear();
    EXPECT_TRUE(moved.empty());
}

}  // namespace
}  // namespace ormalux::services::provider_keys
