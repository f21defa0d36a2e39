// The key and defaults commands through the dispatcher, as the page calls
// them: answer shapes, argument errors, the withheld secret command, and the
// asynchronous validation against a loopback probe.
#include "commands/provider_keys/provider_key_commands.h"

#include <gtest/gtest.h>

#include <future>

#include "bridge/dispatcher.h"
#include "fakes/fake_server.h"
#include "records/json/parse.h"
#include "services/provider_keys/defaults.h"
#include "services/provider_keys/key_secrets.h"
#include "support/provider_keys.h"
#include "support/recording_app_handle.h"

namespace ormalux::commands::provider_keys {
namespace {

// Calls the key and defaults commands by name with raw JSON and checks the exact text of their
// answers. Each test goes through call(), which wraps the request, hands it to the dispatcher and
// blocks until the answer comes. The secret store and the seals come from the base fixture, so a
// test can look behind a command at what it stored. Validation goes over HTTP to a fake server,
// whose URL is set as the kimi root before the commands are registered.
struct Reply {
    bool ok;
    std::string json;
};

class ProviderKeyCommands : public testing::ProviderKeysTest {
protected:
    void SetUp() override {
        ProviderKeysTest::SetUp();
        Endpoints endpoints;
        endpoints.kimi_root = server.url();
        register_provider_keys_commands(dispatcher, endpoints);
    }
    // Handlers get up to ten seconds to finish before the base class takes down what they may
    // still use.
    void TearDown() override {
        dispatcher.wait_idle(std::chrono::seconds(10));
        ProviderKeysTest::TearDown();
    }
    // The request is spliced in as raw JSON, so it must be a complete value: {"profileId":"p"} is
    // sent as {"request":{"profileId":"p"}}. Capturing `done` by reference works because get()
    // keeps this frame alive until the answer is set.
    Reply call(const std::string& name, const std::string& request) {
        std::promise<Reply> done;
        dispatcher.invoke(name, json::parse(R"({"request":)" + request + "}").value(), [&](const bridge::Answer& a) {
            done.set_value({a.ok(), a.text()});
        });
        return done.get_future().get();
    }

    // Declaration order matters: the dispatcher takes the app when it is built, and as the last
    // member it is destroyed first, before the app and the server.
    testing::FakeServer server;
    testing::RecordingAppHandle app{data.path()};
    bridge::Dispatcher dispatcher{app};
};

TEST_F(ProviderKeyCommands, KeyLifecycleAnswers) {
    Reply added = call("provider_key_set", R"({"profileId":"p1","providerId":"kimi","keyName":"main","secret":"s"})");
    ASSERT_TRUE(added.ok) << added.json;
    // The closing brace in the searched text pins these two as the last fields of a key that has
    // not been validated yet.
    EXPECT_NE(added.json.find(R"("lastValidatedAtMs":null,"lastValidationStatus":"unknown"})"), std::string::npos);
    // Searches for the quoted field name, as the one-letter value would be found in many other
    // words.
    EXPECT_EQ(added.json.find("\"secret\""), std::string::npos);
    // The second key is there to be removed below, so that the list and the prune see just "main".
    ASSERT_TRUE(call("provider_key_set", R"({"profileId":"p1","providerId":"kimi","keyName":"b","secret":"s"})").ok);

    Reply active = call("provider_key_active_set", R"({"profileId":"p1","providerId":"kimi","keyName":"main"})");
    EXPECT_EQ(active.json, R"({"profileId":"p1","providerId":"kimi","keyName":"main"})");
    // A key name that is absent, null or empty means the same thing: no active key for that
    // provider.
    for (std::string clear :
         {R"({"profileId":"p1","providerId":"claude"})", R"({"profileId":"p1","providerId":"claude","keyName":null})",
          R"({"profileId":"p1","providerId":"claude","keyName":""})"})
        EXPECT_EQ(call("provider_key_active_set", clear).json, "null") << clear;

    Reply removed = call("provider_key_remove", R"({"profileId":"p1","providerId":"kimi","keyName":"b"})");
    EXPECT_TRUE(removed.ok);
    EXPECT_EQ(removed.json, "null");

    Reply listed = call("provider_key_list_status", R"({"profileId":"p1"})");
    ASSERT_TRUE(listed.ok);
    // The first 81 characters end right before the value of createdAtMs, which differs from run to
    // run.
    EXPECT_EQ(listed.json.substr(0, 81),
              R"({"entries":[{"profileId":"p1","providerId":"kimi","keyName":"main","createdAtMs":)");
    EXPECT_NE(listed.json.find(R"("activeKeys":[{"profileId":"p1","providerId":"kimi","keyName":"main"}]})"),
              std::string::npos);

    EXPECT_EQ(call("provider_key_prune_orphans", R"({"profileId":"p1"})").json,
              R"({"checked":1,"pruned":[],"kept":1})");

    EXPECT_EQ(call("provider_key_missing_secrets", R"({"profileId":"p1"})").json, "[]");
    // Takes the secret out of the store behind the commands' back, so the entry stays listed
    // without one. The qualified name runs MemorySecretStore's own remove even if a derived store
    // overrides it.
    ASSERT_TRUE(
        store.MemorySecretStore::remove(services::provider_keys::credential_target_name("p1", "kimi", "main")).ok());
    EXPECT_EQ(call("provider_key_missing_secrets", R"({"profileId":"p1"})").json, R"(["kimi/main"])");
}

TEST_F(ProviderKeyCommands, ErrorsAreJsonStrings) {
    // The expected answers carry their own quotes, because an error reaches the page as a JSON
    // string.
    struct Case {
        std::string command, request, answer;
    } cases[] = {
        {"provider_key_set", R"({"profileId":"p","providerId":"kimi","keyName":"k"})",
         "\"invalid args `request` for command `provider_key_set`: missing field `secret`\""},
        {"provider_key_set", R"({"profileId":"p","providerId":"kimi","keyName":"k","secret":""})",
         "\"key_value_empty\""},
        {"provider_key_remove", R"({"profileId":"p","providerId":"kimi","keyName":"k"})", "\"entry_not_found\""},
        {"provider_key_list_status", R"({"profileId":""})", "\"identifier_empty\""},
        {"provider_key_missing_secrets", R"({"profileId":""})", "\"identifier_empty\""},
        {"provider_defaults_set_global", R"({"profileId":"p","scope":"Chat"})", "\"unknown_scope:Chat\""},
    };
    for (const auto& c : cases) {
        Reply r = call(c.command, c.request);
        EXPECT_FALSE(r.ok) << c.command;
        EXPECT_EQ(r.json, c.answer) << c.command;
    }
    // Six refused calls must leave no trace, neither a stored secret nor a seal.
    EXPECT_EQ(store.size(), 0u);
    EXPECT_TRUE(seals().empty());
}

TEST_F(ProviderKeyCommands, TheSecretCommandIsNotOffered) {
    EXPECT_FALSE(dispatcher.has_handler("provider_key_get_active_secret"));
    Reply r = call("provider_key_get_active_secret", R"({"profileId":"p","providerId":"kimi"})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json, "\"Command provider_key_get_active_secret not found\"");
}

TEST_F(ProviderKeyCommands, ValidateProbesAndAnswersTheStatusNumber) {
    // A 429 from the provider is a result and not a command error: the answer is ok, with status
    // "unreachable" and the number passed on.
    server.route("GET", "/v1/models", testing::Reply::with_body(429, "{}"));
    ASSERT_TRUE(call("provider_key_set", R"({"profileId":"p","providerId":"kimi","keyName":"k","secret":"s"})").ok);
    Reply r = call("provider_key_validate", R"({"profileId":"p","providerId":"kimi","keyName":"k"})");
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_NE(r.json.find(R"("lastValidationStatus":"unreachable"},"probeStatus":429})"), std::string::npos) << r.json;
    EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer s");
}

// The steps build on each other: setting kimi's model must keep the global chat default set just
// before it.
TEST_F(ProviderKeyCommands, DefaultsAnswers) {
    EXPECT_EQ(call("provider_defaults_read", R"({"profileId":"p"})").json,
              R"({"profileId":"p","globalDefault":{},"perProvider":[]})");
    EXPECT_EQ(call("provider_defaults_set_global",
                   R"({"profileId":"p","scope":"chat","selection":{"providerId":"claude","modelId":"m"}})")
                  .json,
              R"({"profileId":"p","globalDefault":{"chat":{"providerId":"claude","modelId":"m"}},"perProvider":[]})");
    EXPECT_EQ(call("provider_defaults_set_per_provider", R"({"profileId":"p","providerId":"kimi","modelId":"k"})").json,
              R"({"profileId":"p","globalDefault":{"chat":{"providerId":"claude","modelId":"m"}},)"
              R"("perProvider":[{"providerId":"kimi","modelId":"k"}]})");
}

}  // namespace
}  // namespace ormalux::commands::provider_keys
