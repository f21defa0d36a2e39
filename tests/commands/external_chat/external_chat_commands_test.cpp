// external_chat_start through the dispatcher: the routing table, the answer,
// and a turn's events following the answer.
#include "commands/external_chat/external_chat_commands.h"

#include <gtest/gtest.h>

#include <future>

#include "bridge/dispatcher.h"
#include "fakes/fake_providers.h"
#include "records/json/parse.h"
#include "services/provider_keys/key_operations.h"
#include "support/chat_deltas.h"
#include "support/provider_keys.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "util/running_calls.h"

namespace ormalux::commands::external_chat {
namespace {

using namespace std::chrono_literals;

// Drives the chat start and abort commands through a real dispatcher whose endpoints lead to fake
// provider servers. Call carries an answer out of the dispatcher's callback: the callback fills a
// promise while the test thread blocks on its future. The outcome of an accepted turn comes later,
// as events at the app handle or as requests at a fake, so tests call wait_idle before they read
// either. One fixture stores no keys; the other is used with an active key for each provider, so
// that a request really goes out.
struct Call {
    bool ok;
    std::string text;
};

class ExternalChatCommand : public ::testing::Test {
protected:
    ExternalChatCommand() : app(dir.path()), dispatcher(app) {
        Endpoints e = anthropic.endpoints();
        // DeepSeek and Kimi share one fake, so its connection and request counts are the sum of
        // both providers.
        e.deepseek_root = e.kimi_root = openai.root();
        register_external_chat_commands(dispatcher, e);
    }
    // Members are destroyed in reverse order, so both fakes go before the dispatcher. A turn still
    // running then would reach for a server that is gone, hence the wait, bounded at ten seconds,
    // before any member is torn down.
    ~ExternalChatCommand() override { dispatcher.wait_idle(10s); }

    // Blocks until the command has answered. The callback holds p by reference, so this function
    // must not return earlier, and a second answer would make set_value throw.
    Call start(const std::string& request_json) {
        std::promise<Call> p;
        auto f = p.get_future();
        dispatcher.invoke("external_chat_start", json::parse(R"({"request":)" + request_json + "}").value(),
                          [&p](const bridge::Answer& a) {
                              p.set_value({a.ok(), a.text()});
                          });
        return f.get();
    }
    static std::string request(const std::string& provider, const std::string& turn = "t1") {
        return R"({"turnId":")" + turn + R"(","profileId":"p1","providerId":")" + provider +
               R"(","model":"m","messages":[]})";
    }

    testing::TempDir dir;
    testing::RecordingAppHandle app;
    bridge::Dispatcher dispatcher;
    testing::FakeAnthropic anthropic;
    testing::FakeOpenAiCompatible openai;
};

TEST_F(ExternalChatCommand, IdsOutsideTheRoutingTableStartNothing) {
    // Wrong case, a space at either end, the empty string and ids of search providers all miss, so
    // the table matches whole ids without trimming or folding case.
    for (const std::string id :
         {"Claude", "claude ", " kimi", "DEEPSEEK", "", "brave_search", "tavily_search", "openai"}) {
        Call c = start(request(id));
        EXPECT_FALSE(c.ok) << id;
        // The id is echoed unaltered in both places: " kimi" gives provider ' kimi' in the detail
        // and " kimi" as provider_id.
        EXPECT_EQ(c.text, R"({"detail":"external_chat_start: provider ')" + id +
                              R"(' is not a chat provider","kind":"not_configured","provider_id":")" + id + "\"}");
    }
    // A turn started by mistake would work after its answer, so the absence of events and
    // connections means something only once the dispatcher is idle.
    dispatcher.wait_idle(10s);
    EXPECT_TRUE(app.events().empty());
    EXPECT_EQ(anthropic.server().connections() + openai.server().connections(), 0u);
}

TEST_F(ExternalChatCommand, AnUnreadableRequestIsRefusedByTheBridge) {
    Call c = start(R"({"profileId":"p1","providerId":"claude","model":"m","messages":[]})");
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.text, R"("invalid args `request` for command `external_chat_start`: missing field `turnId`")");
    c = start(R"({"turnId":"t","profileId":"p1","providerId":"claude","model":"m","messages":[],"maxTokens":-1})");
    EXPECT_FALSE(c.ok);
    // Only the prefix is compared here; the reader's own words about the negative maxTokens are
    // left open.
    EXPECT_NE(c.text.find("invalid args `request` for command `external_chat_start`: "), std::string::npos) << c.text;
}

TEST_F(ExternalChatCommand, AKnownIdIsAcceptedAtOnceAndTheTurnReportsOnlyThroughItsEvents) {
    // An empty turn id and an empty profile are accepted; without a key the
    // turn's only event is its stream_error.
    Call c = start(R"({"turnId":"","profileId":"","providerId":"claude","model":"","messages":[]})");
    EXPECT_TRUE(c.ok);
    // The answer says no more than that the turn was taken on; the missing key is not known to the
    // caller at this point.
    EXPECT_EQ(c.text, R"({"turnId":"","accepted":true})");
    ASSERT_TRUE(dispatcher.wait_idle(10s));
    auto lines = testing::chat_delta_lines(app);
    ASSERT_EQ(lines.size(), 1u);
    auto v = json::parse(lines[0]).value();
    EXPECT_EQ(v.find("kind")->as_string(), "stream_error");
    EXPECT_EQ(v.find("turn_id")->as_string(), "");
    EXPECT_EQ(v.find("error")->find("kind")->as_string(), "not_configured");
    EXPECT_EQ(v.find("error")->find("provider_id")->as_string(), "claude");
    // rfind with start position 0 is a prefix test, so the cause after the colon may vary.
    EXPECT_EQ(v.find("error")->find("detail")->as_string().rfind("list_active_keys failed: ", 0), 0u);
    // The key lookup fails before a connection is opened.
    EXPECT_EQ(anthropic.server().connections(), 0u);
}

TEST_F(ExternalChatCommand, AbortAnswersNullWhetherOrNotTheTurnRuns) {
    auto abort = [&](const std::string& args) {
        std::promise<Call> p;
        auto f = p.get_future();
        dispatcher.invoke("abort_external_chat_turn", json::parse(args).value(), [&p](const bridge::Answer& a) {
            p.set_value({a.ok(), a.text()});
        });
        return f.get();
    };
    // This test starts no turn, so neither id matches one, and the answer is still a plain null.
    for (const char* args : {R"({"turnId":"t1"})", R"({"turnId":""})"}) {
        Call c = abort(args);
        EXPECT_TRUE(c.ok) << args;
        EXPECT_EQ(c.text, "null") << args;
    }
    // This command takes turnId at the top level, so the error names that argument and not
    // `request` as the start command does.
    Call bad = abort(R"({"turn":"t1"})");
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.text.find("invalid args `turnId` for command `abort_external_chat_turn`"), std::string::npos)
        << bad.text;
}

// A turn with an active key, from the argument text through the dispatcher to
// the provider's fake: the caller's objects keep their keys in the order the
// caller wrote them, while the body's own keys stay ascending.
class ExternalChatBody : public testing::ProviderKeysTest {
protected:
    // The app handle gets the same folder that the test writes its keys to, so the command looks
    // them up where provider_key_set put them.
    ExternalChatBody() : app(data.path()), dispatcher(app) {
        Endpoints e = anthropic.endpoints();
        e.deepseek_root = e.kimi_root = openai.root();
        register_external_chat_commands(dispatcher, e);
    }
    ~ExternalChatBody() override { dispatcher.wait_idle(10s); }

    testing::RecordingAppHandle app;
    bridge::Dispatcher dispatcher;
    testing::FakeAnthropic anthropic;
    testing::FakeOpenAiCompatible openai;
};

TEST_F(ExternalChatBody, TheCallersObjectsGoOutWithTheirKeysInTheOrderSent) {
    // The keys are out of byte order on purpose: role stands before content and type before text.
    // A writer that sorted them would move cache_control to the front of its object and break the
    // comparison.
    const std::string messages =
        R"([{"role":"user","content":[{"type":"text","text":"hi","cache_control":{"type":"ephemeral"}}],"name":"u"},)"
        R"({"role":"assistant","content":"yo"}])";
    const std::string tools =
        R"([{"name":"f","description":"d","input_schema":{"type":"object","properties":{"q":{"type":"string"}}}}])";
    // The caller sends no maxTokens, so the 4096 is filled in on the way.
    const std::string claude_body = R"({"max_tokens":4096,"messages":)" + messages +
                                    R"(,"model":"m","stream":true,"system":"S","tools":)" + tools + "}";
    // Here the system prompt becomes the first message. substr(1) drops the opening bracket of the
    // caller's array so that its items follow on. The added message has content before role, as it
    // belongs to the body, while the caller's messages keep role first.
    const std::string openai_body =
        R"({"max_tokens":4096,"messages":[{"content":"S","role":"system"},)" + messages.substr(1) +
        R"(,"model":"m","stream":true,"stream_options":{"include_usage":true},"tools":)" + tools + "}";
    for (const std::string provider : {"claude", "deepseek", "kimi"}) {
        ASSERT_TRUE(services::provider_keys::provider_key_set(data.path(), {"p1", provider, "main", "sk-test"}));
        // Storing a key does not by itself select it; the turn uses the one marked active for the
        // profile and provider.
        ASSERT_TRUE(
            services::provider_keys::provider_key_active_set(data.path(), {"p1", provider, std::string("main")}));
        const std::string args = R"({"request":{"turnId":"t-)" + provider + R"(","profileId":"p1","providerId":")" +
                                 provider + R"(","model":"m","system":"S","messages":)" + messages + R"(,"tools":)" +
                                 tools + "}}";
        std::promise<bool> answered;
        dispatcher.invoke("external_chat_start", json::parse(args).value(),
                          [&answered](const bridge::Answer& a) { answered.set_value(a.ok()); });
        EXPECT_TRUE(answered.get_future().get()) << provider;
        // Waiting in each round lets the request finish before the next provider starts, so the
        // shared fake holds DeepSeek's request first and Kimi's second.
        ASSERT_TRUE(dispatcher.wait_idle(10s)) << provider;
    }
    auto to_anthropic = anthropic.requests();
    auto to_openai = openai.requests();
    ASSERT_EQ(to_anthropic.size(), 1u);
    ASSERT_EQ(to_openai.size(), 2u);
    EXPECT_EQ(to_anthropic[0].body, claude_body);
    EXPECT_EQ(to_openai[0].body, openai_body);
    EXPECT_EQ(to_openai[1].body, openai_body);
}

}  // namespace
}  // namespace ormalux::commands::external_chat
