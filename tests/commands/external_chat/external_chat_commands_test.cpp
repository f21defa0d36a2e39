// external_chat_start through the dispatcher: the routing table, the answer,
// and a turn's events following the answer.
#include "commands/external_chat/external_chat_commands.h"

#include <gtest/gtest.h>

#include <future>

#include "bridge/dispatcher.h"
#include "fakes/fake_providers.h"
#include "records/json/parse.h"
#include "services/external_http/running_calls.h"
#include "support/chat_deltas.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"

namespace ormalux::commands::external_chat {
namespace {

using namespace std::chrono_literals;

struct Call {
    bool ok;
    std::string text;
};

class ExternalChatCommand : public ::testing::Test {
protected:
    ExternalChatCommand() : app(dir.path()), dispatcher(app) {
        Endpoints e = anthropic.endpoints();
        e.deepseek_root = e.kimi_root = openai.root();
        register_external_chat_commands(dispatcher, e);
    }
    ~ExternalChatCommand() override { dispatcher.wait_idle(10s); }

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
    for (const std::string id :
         {"Claude", "claude ", " kimi", "DEEPSEEK", "", "brave_search", "tavily_search", "openai"}) {
        Call c = start(request(id));
        EXPECT_FALSE(c.ok) << id;
        EXPECT_EQ(c.text, R"({"kind":"not_configured","provider_id":")" + id +
                              R"(","detail":"external_chat_start: provider ')" + id + "' is not a chat provider\"}");
    }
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
    EXPECT_NE(c.text.find("invalid args `request` for command `external_chat_start`: "), std::string::npos) << c.text;
}

TEST_F(ExternalChatCommand, AKnownIdIsAcceptedAtOnceAndTheTurnReportsOnlyThroughItsEvents) {
    // An empty turn id and an empty profile are accepted; without a key the
    // turn's only event is its stream_error.
    Call c = start(R"({"turnId":"","profileId":"","providerId":"claude","model":"","messages":[]})");
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.text, R"({"turnId":"","accepted":true})");
    ASSERT_TRUE(dispatcher.wait_idle(10s));
    auto lines = testing::chat_delta_lines(app);
    ASSERT_EQ(lines.size(), 1u);
    auto v = json::parse(lines[0]).value();
    EXPECT_EQ(v.find("kind")->as_string(), "stream_error");
    EXPECT_EQ(v.find("turn_id")->as_string(), "");
    EXPECT_EQ(v.find("error")->find("kind")->as_string(), "not_configured");
    EXPECT_EQ(v.find("error")->find("provider_id")->as_string(), "claude");
    EXPECT_EQ(v.find("error")->find("detail")->as_string().rfind("list_active_keys failed: ", 0), 0u);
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
    for (const char* args : {R"({"turnId":"t1"})", R"({"turnId":""})"}) {
        Call c = abort(args);
        EXPECT_TRUE(c.ok) << args;
        EXPECT_EQ(c.text, "null") << args;
    }
    Call bad = abort(R"({"turn":"t1"})");
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.text.find("invalid args `turnId` for command `abort_external_chat_turn`"), std::string::npos)
        << bad.text;
}

}  // namespace
}  // namespace ormalux::commands::external_chat
