/*
 * Checks how resolve_provider_key turns a listing of active key references and one secret read
 * into a secret or a not_configured error. The first half replaces both steps with lambdas, so
 * each step can be made to fail by hand and the key names read are recorded. The second half runs
 * the same resolver through manifest_key_lookup, on keys written into the fixture's folder and
 * store. Both halves flatten the outcome into one string, so success and failure are compared the
 * same way.
 */
#include "services/external_http/provider_key.h"

#include <gtest/gtest.h>

#include "records/json/record.h"
#include "services/provider_keys/key_operations.h"
#include "services/provider_keys/key_secrets.h"
#include "support/provider_keys.h"

namespace ormalux::services::external_http {
namespace {

using records::ActiveKeyRef;

struct Lookup {
    Result<std::vector<ActiveKeyRef>> refs = std::vector<ActiveKeyRef>{};
    Result<std::string> secret = std::string("sk");
    std::vector<std::string> reads;  // key names whose secret was asked for

    // Both lambdas hold a pointer to this Lookup, so it must outlive the KeyLookup returned. They
    // read refs and secret at call time, and the name is recorded before the secret is returned,
    // so a failing read is recorded too.
    KeyLookup keys() {
        KeyLookup k;
        k.list_active_keys = [this](const std::filesystem::path&, std::string_view) { return refs; };
        k.get_provider_key = [this](std::string_view, std::string_view, std::string_view name) {
            reads.emplace_back(name);
            return secret;
        };
        return k;
    }
};

std::string resolve(Lookup& l, std::string_view provider, std::string_view missing_name) {
    auto r = resolve_provider_key(l.keys(), "/data", "p1", provider, missing_name);
    return r ? "secret " + *r : json::write_compact(r.error());
}

TEST(ExternalHttpProviderKey, TheFirstActiveReferenceOfTheProviderGivesTheSecret) {
    Lookup l;
    // The kimi reference comes first, so picking the first entry without matching the provider
    // would read "other". The reads list must hold "first" alone, which also rules out a second
    // read.
    l.refs = std::vector<ActiveKeyRef>{{"p1", "kimi", "other"}, {"p1", "claude", "first"}, {"p1", "claude", "second"}};
    EXPECT_EQ(resolve(l, "claude", "anthropic"), "secret sk");
    EXPECT_EQ(l.reads, std::vector<std::string>{"first"});
}

TEST(ExternalHttpProviderKey, EachFailingStepIsNotConfiguredWithItsOwnDetail) {
    Lookup none;
    // Neither "Claude" nor "claude " matches "claude": the comparison keeps case and blanks.
    none.refs = std::vector<ActiveKeyRef>{{"p1", "Claude", "main"}, {"p1", "claude ", "main"}};
    // The provider id fills provider_id, while the separate missing_name fills the detail.
    EXPECT_EQ(resolve(none, "claude", "anthropic"),
              R"({"kind":"not_configured","provider_id":"claude","detail":"no active key for anthropic"})");
    EXPECT_EQ(resolve(none, "kimi", "kimi"),
              R"({"kind":"not_configured","provider_id":"kimi","detail":"no active key for kimi"})");

    Lookup unlisted;
    unlisted.refs = err("identifier_empty");
    EXPECT_EQ(
        resolve(unlisted, "tavily_search", "tavily_search"),
        R"({"kind":"not_configured","provider_id":"tavily_search","detail":"list_active_keys failed: identifier_empty"})");

    Lookup unreadable;
    unreadable.refs = std::vector<ActiveKeyRef>{{"p1", "deepseek", "main"}};
    unreadable.secret = err("secret_get_failed:No matching entry found in secure storage");
    EXPECT_EQ(
        resolve(unreadable, "deepseek", "deepseek"),
        R"({"kind":"not_configured","provider_id":"deepseek","detail":"get_provider_key failed: secret_get_failed:No matching entry found in secure storage"})");
}

}  // namespace
}  // namespace ormalux::services::external_http

// The product's lookup reads the real key manifest and secret store.
namespace ormalux::services::external_http {
namespace {

class ManifestKeyLookup : public testing::ProviderKeysTest {
protected:
    std::string resolve(std::string_view profile, std::string_view provider) {
        auto r = resolve_provider_key(manifest_key_lookup(), data.path(), profile, provider, provider);
        return r ? "secret " + *r : json::write_compact(r.error());
    }
};

TEST_F(ManifestKeyLookup, FindsTheActiveKeysSecretAndNamesEachFailure) {
    ASSERT_TRUE(provider_keys::provider_key_set(data.path(), {"p1", "kimi", "main", "sk-kimi"}));
    ASSERT_TRUE(provider_keys::provider_key_active_set(data.path(), {"p1", "kimi", std::string("main")}));
    EXPECT_EQ(resolve("p1", "kimi"), "secret sk-kimi");
    EXPECT_EQ(resolve("p1", "deepseek"),
              R"({"kind":"not_configured","provider_id":"deepseek","detail":"no active key for deepseek"})");
    // The empty profile is refused by the listing itself, before a key is looked for.
    EXPECT_EQ(resolve("", "kimi"),
              R"({"kind":"not_configured","provider_id":"kimi","detail":"list_active_keys failed: identifier_empty"})");
    // Only the secret goes. The manifest still names main as active, so the listing succeeds and
    // the failure comes from the read.
    ASSERT_TRUE(store.remove(provider_keys::credential_target_name("p1", "kimi", "main")));
    EXPECT_EQ(
        resolve("p1", "kimi"),
        R"({"kind":"not_configured","provider_id":"kimi","detail":"get_provider_key failed: secret_get_failed:No matching entry found in secure storage"})");
}

}  // namespace
}  // namespace ormalux::services::external_http
