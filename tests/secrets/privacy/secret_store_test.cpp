// The secret store: the in-memory one and the Secret Service one (run under
// the throwaway keyring that scripts/test starts; skipped without one), and
// the round-trip key material kept in it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <random>

#include "secrets/memory_secret_store.h"
#include "services/privacy_filter/map_key.h"
#include "support/own_process.h"
#include "support/silent_bus.h"

namespace ormalux::secrets {
namespace {

// One behaviour for both stores.
void exercise(SecretStore& store, const std::string& target) {
    // The target must be absent at the start, and the steps leave it absent again. They build on
    // each other: the second write has to replace the first value, and the remove has to find it.
    auto missing = store.read(target);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().not_found());
    ASSERT_TRUE(store.write(target, "test", "first").ok());
    ASSERT_TRUE(store.write(target, "test", "second secret").ok());
    auto read = store.read(target);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(*read, "second secret");
    // Removing reports whether there was something to remove. A second call succeeds with false
    // and is not an error.
    EXPECT_EQ(store.remove(target).value(), true);
    EXPECT_EQ(store.remove(target).value(), false);
    EXPECT_TRUE(store.read(target).error().not_found());
}

TEST(PrivacySecretStore, MemoryStore) {
    MemorySecretStore store;
    exercise(store, "t");
    // After this call the store answers with the given message. Such a fault must not look like a
    // missing entry, or callers would take a broken store for an empty one.
    store.fail_with("bus down");
    auto r = store.read("t");
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().not_found());
    EXPECT_EQ(r.error().message, "bus down");
}

TEST(PrivacySecretStore, RoundtripKeyIsCreatedOnceAndKept) {
    MemorySecretStore store;
    auto first = services::privacy_filter::roundtrip_key_material(store);
    ASSERT_TRUE(first.ok()) << first.error().message;
    // The key is 32 bytes but is stored as 64 characters of text, two for each byte.
    EXPECT_EQ(first->size(), 32u);
    EXPECT_EQ(store.read(services::privacy_filter::kRoundtripKeyTarget)->size(), 64u);
    // The second call must find the stored key and return it. A fresh key on each call would not
    // match what the first one was used for.
    EXPECT_EQ(*services::privacy_filter::roundtrip_key_material(store), *first);

    // A malformed stored value is reported, never replaced.
    ASSERT_TRUE(store.write(services::privacy_filter::kRoundtripKeyTarget, "x", "zz").ok());
    // The two characters "zz" cannot be a 64-character key, and the check after this one shows
    // that the bad value is left in place.
    EXPECT_FALSE(services::privacy_filter::roundtrip_key_material(store).ok());
    EXPECT_EQ(*store.read(services::privacy_filter::kRoundtripKeyTarget), "zz");

    MemorySecretStore down;
    down.fail_with("Secret Service unavailable");
    auto failed = services::privacy_filter::roundtrip_key_material(down);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "roundtrip key: Secret Service unavailable");
    // An unreachable store must not lead to a new key being made, so nothing may have been
    // written. The error keeps the store's own message behind a prefix.
    EXPECT_EQ(down.size(), 0u);
}

TEST(PrivacyLibsecretStore, StoresReadsAndRemovesOnTheSessionKeyring) {
    auto store = make_libsecret_store();
    // A random name keeps the test away from entries left by an earlier run or used by another one
    // at the same time.
    std::string target = "ormalux-test:" + std::to_string(std::random_device{}());
    // A not-found answer proves that the service is there and working. Any other error means it
    // cannot be used, and the test is skipped.
    auto probe = store->read(target);
    if (!probe.ok() && !probe.error().not_found())
        GTEST_SKIP() << "no Secret Service reachable: " << probe.error().message;
    exercise(*store, target);
}

// A bus that never answers: every call ends with a clear error soon after
// its deadline, not never.
TEST(PrivacyLibsecretStore, ABusThatNeverAnswersIsAClearErrorAfterTheDeadline) {
    testing::in_own_process([] {
        // Declared before the store, so that it is destroyed after it and the store has its bus
        // for its whole life.
        testing::SilentSessionBus bus;
        auto store = make_libsecret_store(std::chrono::milliseconds(300));
        struct Case {
            const char* name;
            // The three operations return different result types. Each lambda reduces its own to
            // the error alone, with an empty optional for success, so one loop can check them.
            std::function<std::optional<SecretError>()> call;
        } cases[] = {
            {"read",
             [&] {
                 auto r = store->read("ormalux-test:stuck");
                 return r.ok() ? std::nullopt : std::optional(r.error());
             }},
            {"write",
             [&] {
                 auto r = store->write("ormalux-test:stuck", "l", "v");
                 return r.ok() ? std::nullopt : std::optional(r.error());
             }},
            {"remove",
             [&] {
                 auto r = store->remove("ormalux-test:stuck");
                 return r.ok() ? std::nullopt : std::optional(r.error());
             }},
        };
        for (auto& c : cases) {
            // A steady clock is not moved by changes to the system time.
            auto started = std::chrono::steady_clock::now();
            std::optional<SecretError> failed = c.call();
            auto took = std::chrono::steady_clock::now() - started;
            // Ends the test at once if the call succeeded, since the lines below dereference the
            // error.
            ASSERT_TRUE(failed.has_value()) << c.name;
            EXPECT_FALSE(failed->not_found()) << c.name << ": no answer is no proof of absence";
            EXPECT_NE(failed->message.find("Secret Service did not answer within"), std::string::npos)
                << failed->message;
            // The limit is far above the 300 ms deadline so that a slow machine does not fail the
            // test.
            EXPECT_LT(took, std::chrono::seconds(10)) << c.name;  // not the bus's own 25 s
        }
    });
}

}  // namespace
}  // namespace ormalux::secrets
